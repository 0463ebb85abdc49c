#include "platform/browser/browser_engine.h"

#include <QBuffer>
#include <QPointer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineSettings>

#include "platform/browser/browser.h"
#include "platform/browser/cookie_mirror.h"

#include <chrono>
#include <map>
#include <optional>

namespace zemlo::browser {
namespace {

constexpr char kCommandScheme[] = "zmlo";
// Page queries travel as requests for zmlo-query:/<token>/_<text>. Each browser has a token
// of its own, new in every run, which tells the host which browser asked; whether a query is
// heard is decided by the requesting document's origin, never by the token.
constexpr char kQueryScheme[] = "zmlo-query";

// Fails every request: a zmlo:// navigation never loads anything.
class CommandSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

// window.zemloQuery({request, onSuccess, onFailure}) for documents of `origin`: the request
// text travels to the host as one request for zmlo-query:/<token>/_<text>; onSuccess("") runs
// once the host has taken the whole text, onFailure(code, message) when it did not (refused,
// or too long for a request). zmlo:// windows of the document (window.open, a link with a
// target) travel the same road with the text as written. The helpers are taken before any
// page script runs, so a page that replaces them later changes nothing.
//
// The document's origin decides, not its address: a sandboxed document (a sandboxed frame, or
// one served with `Content-Security-Policy: sandbox`) has an opaque origin ("null" in
// window.origin) even when its address is on the query origin, and gets nothing.
//
// When the host answers a query later, the first request's answer is a ticket, and the
// document asks for its answer with zmlo-query:/<token>/=<ticket>; the host holds that request
// until the answer is there. The answer, [function name, arguments...], is called in this
// document only: a document that is gone has no request left to receive it.
QString query_script(const QString& origin, const QString& token) {
    const QString origin_literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{origin}).toJson(QJsonDocument::Compact));
    return QStringLiteral(R"JS((function () {
  'use strict';
  var allowed = %1[0];
  if (!allowed || window.origin !== allowed || location.origin !== allowed ||
      window.zemloQuery) return;
  var base = '%2:/%3/';
  var bindCall = Function.prototype.bind.bind(Function.prototype.call);
  var open = bindCall(XMLHttpRequest.prototype.open);
  var send = bindCall(XMLHttpRequest.prototype.send);
  var responseText = bindCall(
      Object.getOwnPropertyDescriptor(XMLHttpRequest.prototype, 'responseText').get);
  var listen = bindCall(EventTarget.prototype.addEventListener);
  var closest = bindCall(Element.prototype.closest);
  var attribute = bindCall(Element.prototype.getAttribute);
  var cancel = bindCall(Event.prototype.preventDefault);
  var lower = bindCall(String.prototype.toLowerCase), slice = bindCall(String.prototype.slice);
  var split = bindCall(String.prototype.split), rest = bindCall(Array.prototype.slice);
  var apply = Reflect.apply, XHR = XMLHttpRequest, encode = encodeURIComponent, text = String;
  var parse = JSON.parse, isArray = Array.isArray;
  var openWindow = window.open;
  function call(answer) {
    if (!isArray(answer) || typeof answer[0] !== 'string') return;
    var names = split(answer[0], '.'), holder = window, target = window;
    for (var i = 0; i < names.length; ++i) {
      if (target === null || target === undefined) return;
      holder = target;
      target = target[names[i]];
    }
    if (typeof target === 'function') apply(target, holder, rest(answer, 1));
  }
  function awaitAnswer(ticket) {
    var xhr = new XHR();
    listen(xhr, 'load', function () {
      var answer;
      try { answer = parse(responseText(xhr)); } catch (e) { return; }
      call(answer);
    });
    try { open(xhr, 'GET', base + '=' + ticket, true); send(xhr); } catch (e) {}
  }
  function deliver(request, succeeded, failed) {
    var fail = function () { if (typeof failed === 'function') failed(-1, '请求未送达客户端'); };
    var url;
    try { url = base + '_' + encode(text(request)); } catch (e) { fail(); return; }
    var xhr = new XHR();
    listen(xhr, 'load', function () {
      var ticket = responseText(xhr);
      if (ticket) awaitAnswer(ticket);
      if (typeof succeeded === 'function') succeeded('');
    });
    listen(xhr, 'error', fail);
    listen(xhr, 'abort', fail);
    try { open(xhr, 'GET', url, true); send(xhr); } catch (e) { fail(); }
  }
  function isCommand(url) { return lower(slice(url, 0, 7)) === 'zmlo://'; }
  Object.defineProperty(window, 'zemloQuery', {
    value: function (query) {
      query = query || {};
      deliver(query.request, query.onSuccess, query.onFailure);
    },
    writable: false, enumerable: false, configurable: false
  });
  window.open = function (url) {
    if (arguments.length > 0 && isCommand(text(url))) { deliver(text(url)); return null; }
    return apply(openWindow, this, arguments);
  };
  listen(window, 'click', function (event) {
    var node = event.target;
    if (!(node instanceof Element)) return;
    var link = closest(node, 'a[href], area[href]');
    if (!link) return;
    var href = attribute(link, 'href'), target = lower(attribute(link, 'target') || '');
    if (!isCommand(href) || target === '' || target === '_self' || target === '_parent' ||
        target === '_top') return;
    cancel(event);
    deliver(href);
  }, true);
})();)JS")
        .arg(origin_literal, kQueryScheme, token);
}

QString new_token() {
    return QString::number(QRandomGenerator::system()->generate64(), 16) +
           QString::number(QRandomGenerator::system()->generate64(), 16);
}

}  // namespace

// Receives the page queries of window.zemloQuery: the browser comes from the token, the
// origin from the engine's record of the requesting frame. A query the host answers later
// gets a ticket; the document's request for the answer is held until the answer is there,
// and dropped with the answer when the engine ends that request (its document is gone).
class BrowserEngine::QuerySchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    // An answer no document asked for within this time is dropped: its document is gone.
    static constexpr std::chrono::minutes kUnclaimedAnswerLife{5};

    QuerySchemeHandler(BrowserEvents& events, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), events_(&events) {}

    // From now on every query is refused: the engine is being taken down, and a request the
    // engine still starts meanwhile must not reach the events' receiver.
    void detach() { events_ = nullptr; }

    void add_browser(const QString& token, int id) { browsers_[token] = id; }

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString path = job->requestUrl().path(QUrl::FullyEncoded);
        const qsizetype slash = path.indexOf('/', 1);
        const auto browser = path.startsWith('/') && slash > 1
                                 ? browsers_.find(path.mid(1, slash - 1))
                                 : browsers_.end();
        // The text follows one "_" (the ticket one "="), so no text ("." or "..") ever reads
        // as a dot segment that the engine would fold away.
        if (browser == browsers_.end() || !events_ || path.size() < slash + 2) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QString rest = path.mid(slash + 2);
        const std::string origin = job->initiator().toString(QUrl::FullyEncoded).toStdString();
        if (path[slash + 1] == '=') {
            claim_answer(job, rest, origin);
        } else if (path[slash + 1] == '_') {
            take_query(job, browser->second, origin, QUrl::fromPercentEncoding(rest.toUtf8()));
        } else {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
        }
    }

  private:
    // A query the host answers later, until its answer has been handed over.
    struct Awaited {
        std::string origin;                       // of the document that asked
        QPointer<QWebEngineUrlRequestJob> claim;  // the document's request for the answer
        std::optional<QByteArray> answer;         // the answer, when it came before the claim
        std::chrono::steady_clock::time_point since;
    };

    void take_query(QWebEngineUrlRequestJob* job, int browser, const std::string& origin,
                    const QString& text) {
        const QString ticket = new_token();
        QPointer<QuerySchemeHandler> self(this);
        const QueryAnswer answer = [self, ticket](const std::string& function,
                                                  const std::vector<std::string>& arguments) {
            if (self) self->answer(ticket, function, arguments);
        };
        const QueryOutcome outcome =
            events_ ? events_->query(browser, origin, text.toStdString(), answer)
                    : QueryOutcome::kRefused;
        if (outcome == QueryOutcome::kRefused) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        QByteArray body;
        if (outcome == QueryOutcome::kAnswerFollows) {
            drop_unclaimed();
            Awaited& awaited = awaited_[ticket];
            awaited.origin = origin;
            awaited.since = std::chrono::steady_clock::now();
            body = ticket.toLatin1();
        }
        reply(job, "text/plain", body);
    }

    void claim_answer(QWebEngineUrlRequestJob* job, const QString& ticket,
                      const std::string& origin) {
        const auto found = awaited_.find(ticket);
        // Only the document that asked: the same origin, and one claim per ticket.
        if (found == awaited_.end() || found->second.origin != origin || found->second.claim) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        if (found->second.answer) {
            reply(job, "application/json", *found->second.answer);
            awaited_.erase(found);
            return;
        }
        found->second.claim = job;
        // The engine ends the request when its document goes: the answer goes with it.
        connect(job, &QObject::destroyed, this, [this, ticket] { awaited_.erase(ticket); });
    }

    void answer(const QString& ticket, const std::string& function,
                const std::vector<std::string>& arguments) {
        const auto found = awaited_.find(ticket);
        if (found == awaited_.end() || found->second.answer) return;
        QJsonArray call{QString::fromStdString(function)};
        for (const std::string& argument : arguments) call.append(QString::fromStdString(argument));
        const QByteArray body = QJsonDocument(call).toJson(QJsonDocument::Compact);
        if (QWebEngineUrlRequestJob* claim = found->second.claim.data()) {
            QObject::disconnect(claim, nullptr, this, nullptr);
            reply(claim, "application/json", body);
            awaited_.erase(found);
            return;
        }
        found->second.answer = body;
    }

    // Answers whose document never came for them.
    void drop_unclaimed() {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(awaited_, [now](const auto& entry) {
            return !entry.second.claim && now - entry.second.since > kUnclaimedAnswerLife;
        });
    }

    static void reply(QWebEngineUrlRequestJob* job, const QByteArray& type,
                      const QByteArray& body) {
        auto* buffer = new QBuffer(job);
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

    BrowserEvents* events_;  // null once detached
    std::map<QString, int> browsers_;
    std::map<QString, Awaited> awaited_;
};

void prepare_engine(const QString& locale) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty()) flags += ' ';
    flags += "--lang=" + locale.toUtf8();
    // One renderer process per site and profile: the main browser's and the transfer list's
    // service pages share one instead of one each.
    flags += " --process-per-site";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);

    QWebEngineUrlScheme command(kCommandScheme);
    command.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // No local-scheme flag: a page may ask for a zmlo:// window, which the host turns into a
    // command; navigations to it are cancelled and its handler answers nothing.
    QWebEngineUrlScheme::registerScheme(command);

    QWebEngineUrlScheme query(kQueryScheme);
    query.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    query.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                   QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(query);
}

BrowserEngine::BrowserEngine(const EngineSettings& settings, BrowserEvents& events, QObject* parent)
    : QObject(parent), events_(events), settings_(settings) {
    profile_ = new QWebEngineProfile(QStringLiteral("zemlo"), this);
    profile_->setCachePath(settings.cache_path);
    profile_->setPersistentStoragePath(settings.user_data_path);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    query_handler_ = set_up_profile(profile_);
}

BrowserEngine::QuerySchemeHandler* BrowserEngine::set_up_profile(QWebEngineProfile* profile) {
    profile->setHttpAcceptLanguage(settings_.accept_language);
    profile->setHttpUserAgent(settings_.user_agent);
    // Certificate errors are never ignored: the pages do not handle certificateError, so
    // the engine rejects every bad certificate.
    profile->installUrlSchemeHandler(kCommandScheme, new CommandSchemeHandler(profile));
    auto* queries = new QuerySchemeHandler(events_, profile);
    profile->installUrlSchemeHandler(kQueryScheme, queries);
    query_handlers_.emplace_back(queries);
    return queries;
}

BrowserEngine::~BrowserEngine() {
    for (const QPointer<QuerySchemeHandler>& handler : query_handlers_) {
        if (handler) handler->detach();
    }
    for (const QPointer<Browser>& created : browsers_) delete created.data();
    for (CookieMirror* mirror : cookie_mirrors_) delete mirror;
}

Browser* BrowserEngine::create_browser(QWidget* parent, const QRect& rect, const QString& url,
                                       BrowserProfile profile) {
    const int id = static_cast<int>(browsers_.size()) + 1;
    const QString token = new_token();
    QWebEngineScript script;
    script.setName(QStringLiteral("zemlo-query"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(query_script(settings_.query_origin, token));
    Browser* created = nullptr;
    if (profile == BrowserProfile::kPopup) {
        // A profile of its own for this browser alone, so the query script is the profile's:
        // the engine gives a profile's scripts to every frame of its processes, also to a
        // frame that comes back to a process it was in before, which a page's own scripts
        // miss when processes are shared per site.
        auto* own = new QWebEngineProfile(this);  // no name: in memory only
        set_up_profile(own)->add_browser(token, id);
        own->scripts()->insert(script);
        const QUrl service(settings_.query_origin + '/');
        // Pages of any site run here: the service's cookies only for the service origin.
        // The filter runs on the engine's IO thread; it reads its own copy of the address.
        own->cookieStore()->setCookieFilter(
            [service](const QWebEngineCookieStore::FilterRequest& request) {
                return service_cookie_access(service, request.firstPartyUrl, request.origin);
            });
        cookie_mirrors_.push_back(
            new CookieMirror(profile_->cookieStore(), own->cookieStore(), service, this));
        popup_profile_ = own;
        created = new Browser(id, own, events_, parent);
    } else {
        query_handler_->add_browser(token, id);
        created = new Browser(id, profile_, events_, parent);
        created->page()->scripts().insert(script);
    }
    created->setGeometry(rect);
    browsers_.push_back(created);
    events_.after_created(id);
    created->show();
    if (!url.isEmpty()) created->load_url(url);
    return created;
}

Browser* BrowserEngine::browser(int id) const {
    if (id < 1 || id > static_cast<int>(browsers_.size())) return nullptr;
    return browsers_[static_cast<std::size_t>(id - 1)].data();
}

}  // namespace zemlo::browser
