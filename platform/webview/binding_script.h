// The scripts that bind page globals to native handlers of a WebView.
//
// Two scripts run in every document before the page's own scripts:
//  - in the page's world, one global function per bound name. It converts each argument with
//    String() and hands the name and the arguments, as one JSON text, to the view's isolated
//    world through a DOM event on the document; it returns undefined.
//  - in an isolated world that the page cannot see, the web channel client: it passes each such
//    JSON text to the native side, keeping texts that arrive before the channel is up.
// So the page reaches native code only through the bound names: the channel object lives in the
// isolated world, and the native side accepts nothing but a bound name with string arguments.
#pragma once

#include <QString>
#include <QStringList>

namespace zemlo::webview {

// The name of the DOM event that carries the calls of one view (unique per view).
QString call_event_name(const QString& view_token);

// The page-world script defining `names` as globals in documents whose origin
// (window.origin and location.origin) is `origin`; other documents, a sandboxed one at such an
// address too, get nothing.
QString page_binding_script(const QStringList& names, const QString& event_name,
                            const QString& origin);

// The isolated-world script: `channel_client` (qwebchannel.js), then, in documents of `origin`
// only, the listener that forwards the calls to the native object published under
// `object_name`.
QString bridge_script(const QString& channel_client, const QString& event_name,
                      const QString& object_name, const QString& origin);

// A call text as the page world sends it: a JSON array of strings, the bound name first. Empty
// list when the text is anything else.
QStringList parse_call(const QString& json_text);

}  // namespace zemlo::webview
