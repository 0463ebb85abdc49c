/*
 * Hosts one web page locked to the origin of its loaded URL and routes its calls to native
 * handlers. Loading a URL sets the home origin, which the navigation filter, the injected scripts
 * and the checks before running scripts or delivering calls all compare against. A call travels
 * from the page's global through a DOM event and the web channel to the bridge object, which
 * passes it on for parsing and lookup by name. Handlers are bound before loading, because changed
 * scripts reach only documents created later.
 */
#include "platform/webview/web_view.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QUrl>
#include <QUuid>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

#include "platform/os/web_origin.h"
#include "platform/webview/binding_script.h"

namespace zemlo::webview {
namespace {

constexpr auto kBridgeObject = "zemlo_bridge";
// The script names are the keys by which a reinstall finds and removes the previous pair.
constexpr auto kPageScriptName = "zemlo-page-bindings";
constexpr auto kBridgeScriptName = "zemlo-bridge";

std::string text_of(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool is_web_url(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// The list page's page: it never leaves the origin of the list page. A navigation of any frame
// to another origin is cancelled; an http(s) link the user follows in the main frame opens in
// the desktop's browser instead. Console messages go nowhere.
class ListPage final : public QWebEnginePage {
  public:
    // Keeps a reference to the origin rather than a copy, so a later `load_url` changes what this
    // page accepts without telling it.
    ListPage(QWebEngineProfile* profile, const std::string& home_origin, QObject* parent)
        : QWebEnginePage(profile, parent), home_origin_(home_origin) {
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [](QWebEngineNewWindowRequest& request) {
                    // No window is created; a web address the user asked for goes to the
                    // desktop's browser.
                    if (request.isUserInitiated() && is_web_url(request.requestedUrl())) {
                        QDesktopServices::openUrl(request.requestedUrl());
                    }
                });
    }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
        // With no home set, an address that has no http(s) origin would give "" too and match,
        // hence the empty test; until then navigations are refused.
        if (!home_origin_.empty() && os::web_origin(text_of(url)) == home_origin_) return true;
        if (main_frame && type == NavigationTypeLinkClicked && is_web_url(url)) {
            QDesktopServices::openUrl(url);
        }
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

  private:
    // The WebView's, which outlives its page.
    const std::string& home_origin_;
};

// Keeps a child widget filling its parent's client area.
class FillParent final : public QObject {
  public:
    // Being a child of the filled widget, the filter is deleted with it, and Qt then drops it from
    // the parent's filters.
    FillParent(QWidget* parent, QWidget* child) : QObject(child), parent_(parent), child_(child) {
        parent_->installEventFilter(this);
        child_->setGeometry(parent_->rect());
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent_ && event->type() == QEvent::Resize) {
            child_->setGeometry(parent_->rect());
        }
        return false;
    }

  private:
    QWidget* parent_;
    QWidget* child_;
};

QString channel_client() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

// The one object the isolated world's channel client sees.
class WebViewBridge final : public QObject {
    Q_OBJECT
  public:
    explicit WebViewBridge(WebView* view) : QObject(view), view_(view) {}
    Q_INVOKABLE void call(const QString& call_text) { view_->deliver(call_text); }

  private:
    WebView* view_;
};

WebView::WebView(QWidget* parent, QWebEngineProfile* profile)
    : profile_(profile ? profile : new QWebEngineProfile(this)),
      own_profile_(profile == nullptr),
      event_name_(call_event_name(QUuid::createUuid().toString(QUuid::WithoutBraces))) {
    view_ = new QWebEngineView(parent);
    view_->setPage(new ListPage(profile_, home_origin_, view_));
    channel_ = new QWebChannel(this);
    channel_->registerObject(QString::fromLatin1(kBridgeObject), new WebViewBridge(this));
    // The channel's transport object appears in this world alone, so scripts in the page's own
    // world find no `qt.webChannelTransport`.
    view_->page()->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    new FillParent(parent, view_);
    view_->show();
    connect(view_->page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Set before the callback runs, so the callback can read the outcome from `page_state()`.
        page_state_ = ok ? PageState::kShown : PageState::kFailed;
        if (document_ready_) document_ready_();
    });
    // The home origin is still empty here, so the origin test in these first scripts fails for any
    // document.
    install_scripts();
}

WebView::~WebView() {
    // The page goes before the profile it uses.
    delete view_;
}

void WebView::set_user_agent(std::string_view user_agent) {
    if (!own_profile_) return;
    profile_->setHttpUserAgent(QString::fromUtf8(user_agent.data(), qsizetype(user_agent.size())));
}

void WebView::set_zoom_factor(double factor) { view_->setZoomFactor(factor); }

void WebView::load_url(std::string_view url) {
    // The origin comes first: the navigation filter reads it once the load starts, and the scripts
    // have it written into their source, so they are rebuilt before the document is created.
    home_origin_ = os::web_origin(url);
    page_state_ = PageState::kLoading;
    install_scripts();
    view_->load(QUrl(QString::fromUtf8(url.data(), qsizetype(url.size()))));
}

bool WebView::showing_home() const {
    return !home_origin_.empty() && os::web_origin(text_of(view_->page()->url())) == home_origin_;
}

void WebView::run_script(std::string_view script) {
    if (!showing_home()) return;
    view_->page()->runJavaScript(QString::fromUtf8(script.data(), qsizetype(script.size())));
}

void WebView::on_document_ready(std::function<void()> callback) {
    document_ready_ = std::move(callback);
}

void WebView::bind_function(const std::string& name, Handler handler) {
    // The handler must be stored before the scripts are rebuilt, since the list of globals is read
    // from the map.
    handlers_[name] = std::move(handler);
    install_scripts();
}

void WebView::install_scripts() {
    QWebEngineScriptCollection& scripts = view_->page()->scripts();
    for (const char* name : {kPageScriptName, kBridgeScriptName}) {
        // Inserting adds to the collection without replacing a script of the same name, so the old
        // pair has to go first or stale names and origins would stay active.
        for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(name))) {
            scripts.remove(old);
        }
    }
    QStringList names;
    for (const auto& [name, handler] : handlers_) names << QString::fromStdString(name);

    QWebEngineScript bridge;
    bridge.setName(QString::fromLatin1(kBridgeScriptName));
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setRunsOnSubFrames(false);
    const QString origin = QString::fromStdString(home_origin_);
    bridge.setSourceCode(
        bridge_script(channel_client(), event_name_, QString::fromLatin1(kBridgeObject), origin));
    scripts.insert(bridge);

    QWebEngineScript page;
    page.setName(QString::fromLatin1(kPageScriptName));
    page.setWorldId(QWebEngineScript::MainWorld);
    page.setInjectionPoint(QWebEngineScript::DocumentCreation);
    page.setRunsOnSubFrames(false);
    page.setSourceCode(page_binding_script(names, event_name_, origin));
    scripts.insert(page);
}

void WebView::deliver(const QString& call_text) {
    // Calls arrive asynchronously, so the page may have moved on since it made this one; the
    // address is checked again at delivery.
    if (!showing_home()) return;
    const QStringList call = parse_call(call_text);
    if (call.isEmpty()) return;
    const auto it = handlers_.find(call.front().toStdString());
    if (it == handlers_.end()) return;
    std::vector<std::string> args;
    args.reserve(std::size_t(call.size() - 1));
    // Element 0 is the bound name: ["open","a","b"] gives the handler "a" and "b".
    for (qsizetype i = 1; i < call.size(); ++i) args.push_back(call[i].toStdString());
    // A copy: the handler may bind again.
    const Handler handler = it->second;
    handler(args);
}

}  // namespace zemlo::webview

#include "web_view.moc"
