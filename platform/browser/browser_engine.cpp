#include "platform/browser/browser_engine.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineSettings>

#include "platform/browser/browser.h"

namespace zemlo::browser {
namespace {

constexpr char kCommandScheme[] = "zmlo";
// Page queries travel as requests for zmlo-query://<token>/<text>. The token is new in
// every run, so only the injected function (not a page that merely guesses) reaches it.
constexpr char kQueryScheme[] = "zmlo-query";

// Fails every request: a zmlo:// navigation never loads anything.
class CommandSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

// Receives the page queries of window.zemloQuery.
class QuerySchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    QuerySchemeHandler(QString token, std::function<void(const QString&)> on_query,
                       QObject* parent)
        : QWebEngineUrlSchemeHandler(parent),
          token_(std::move(token)),
          on_query_(std::move(on_query)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString path = job->requestUrl().path(QUrl::FullyEncoded);
        const QString prefix = "/" + token_ + "/";
        if (!path.startsWith(prefix)) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        auto* empty = new QBuffer(job);
        empty->open(QIODevice::ReadOnly);
        job->reply("text/plain", empty);
        on_query_(QUrl::fromPercentEncoding(path.mid(prefix.size()).toUtf8()));
    }

  private:
    QString token_;
    std::function<void(const QString&)> on_query_;
};

// window.zemloQuery({request, onSuccess, onFailure}): sends the request text to the host and
// answers success with "" at once. Present in every frame before the page's own scripts.
QString query_script(const QString& token) {
    return QStringLiteral(R"JS((function () {
  if (window.zemloQuery) return;
  var base = '%1:/%2/';
  var send = XMLHttpRequest.prototype.send, open = XMLHttpRequest.prototype.open;
  var encode = encodeURIComponent, resolve = Promise.resolve.bind(Promise);
  Object.defineProperty(window, 'zemloQuery', {
    value: function (query) {
      query = query || {};
      var xhr = new XMLHttpRequest();
      open.call(xhr, 'GET', base + encode(String(query.request)), true);
      send.call(xhr);
      var done = query.onSuccess;
      if (typeof done === 'function') resolve('').then(function (answer) { done(answer); });
    },
    writable: false, enumerable: false, configurable: false
  });
})();)JS")
        .arg(kQueryScheme, token);
}

}  // namespace

void prepare_engine(const QString& locale) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty()) flags += ' ';
    flags += "--lang=" + locale.toUtf8();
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

BrowserEngine::BrowserEngine(const EngineSettings& settings, BrowserEvents& events,
                             QObject* parent)
    : QObject(parent), events_(events) {
    profile_ = new QWebEngineProfile(QStringLiteral("zemlo"), this);
    profile_->setCachePath(settings.cache_path);
    profile_->setPersistentStoragePath(settings.user_data_path);
    profile_->setHttpAcceptLanguage(settings.accept_language);
    profile_->setHttpUserAgent(settings.user_agent);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // Certificate errors are never ignored: the pages do not handle certificateError, so
    // the engine rejects every bad certificate.

    profile_->installUrlSchemeHandler(kCommandScheme, new CommandSchemeHandler(this));
    const QString token =
        QString::number(QRandomGenerator::system()->generate64(), 16) +
        QString::number(QRandomGenerator::system()->generate64(), 16);
    profile_->installUrlSchemeHandler(
        kQueryScheme, new QuerySchemeHandler(
                          token,
                          [this](const QString& text) {
                              // The query reached the handler; which browser raised it is not
                              // known at this level, so it is reported for the first one.
                              events_.query(0, text.toStdString());
                          },
                          this));

    QWebEngineScript script;
    script.setName(QStringLiteral("zemlo-query"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(query_script(token));
    profile_->scripts()->insert(script);
}

BrowserEngine::~BrowserEngine() {
    for (const QPointer<Browser>& created : browsers_) delete created.data();
}

Browser* BrowserEngine::create_browser(QWidget* parent, const QRect& rect, const QString& url) {
    const int id = static_cast<int>(browsers_.size()) + 1;
    auto* created = new Browser(id, profile_, events_, parent);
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
