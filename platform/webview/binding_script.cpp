/*
 * Builds the JavaScript that carries page calls to native code and parses the texts that arrive. A
 * bound global packs its name and string arguments into a JSON array and dispatches it as a DOM
 * event; the bridge script listens for that event and hands the text to a channel object, and the
 * parser turns it into a list. Both scripts must be built with the same event name and origin, or
 * calls go unheard.
 */
#include "platform/webview/binding_script.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zemlo::webview {
namespace {

// `text` as a JavaScript string literal (JSON, with the two line separators escaped too).
QString js_literal(const QString& text) {
    // QJsonDocument holds an array or an object, not a bare string, so the text is wrapped in an
    // array and the brackets are cut off afterwards.
    QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    json = json.mid(1, json.size() - 2);  // the string inside "[...]"
    // Older JavaScript engines treat these two characters as line ends, which would break a string
    // literal.
    json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return json;
}

}  // namespace

QString call_event_name(const QString& view_token) {
    return QStringLiteral("zemlo-native-call-") + view_token;
}

QString page_binding_script(const QStringList& names, const QString& event_name,
                            const QString& origin) {
    QString list;
    for (const QString& name : names) {
        if (!list.isEmpty()) list += ',';
        list += js_literal(name);
    }
    // The helpers are taken now, before any page script runs, so a page that replaces them
    // later does not change how its calls are carried.
    return QStringLiteral(R"JS((function () {
  'use strict';
  // A sandboxed document at the page's address has an opaque origin: it gets nothing.
  if (location.origin !== %3 || window.origin !== %3) return;
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var text = String;
  var eventName = %1;
  [%2].forEach(function (name) {
    window[name] = function () {
      var call = [name];
      for (var i = 0; i < arguments.length; ++i) call[call.length] = text(arguments[i]);
      dispatch.call(doc, new Custom(eventName, {detail: stringify(call)}));
      return undefined;
    };
  });
})();
)JS")
        .arg(js_literal(event_name), list, js_literal(origin));
}

QString bridge_script(const QString& channel_client, const QString& event_name,
                      const QString& object_name, const QString& origin) {
    // `arg` applies to the literal alone, so percent signs in the client's source stay untouched.
    // All three values go in with one call, which keeps a "%2" inside one of them from being
    // filled in. Calls queued before the channel opens are sent in their order.
    return channel_client +
           QStringLiteral(R"JS(
(function () {
  'use strict';
  // A sandboxed document at the page's address has an opaque origin: it gets nothing.
  if (location.origin !== %3 || window.origin !== %3) return;
  var pending = [];
  var bridge = null;
  document.addEventListener(%1, function (event) {
    var call = event.detail;
    if (typeof call !== 'string') return;
    if (bridge) bridge.call(call); else pending.push(call);
  }, true);
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects[%2];
    for (var i = 0; i < pending.length; ++i) bridge.call(pending[i]);
    pending = [];
  });
})();
)JS")
               .arg(js_literal(event_name), js_literal(object_name), js_literal(origin));
}

QStringList parse_call(const QString& json_text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json_text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    const QJsonArray array = doc.array();
    if (array.isEmpty()) return {};
    QStringList call;
    for (const QJsonValue& value : array) {
        // One element that is not a string rejects the whole call: ["open",1] gives an empty list.
        if (!value.isString()) return {};
        call << value.toString();
    }
    return call;
}

}  // namespace zemlo::webview
