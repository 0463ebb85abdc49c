#include "platform/browser/browser.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>

#include <cmath>

namespace zemlo::browser {
namespace {

// The context-menu type flags of the engine.
constexpr int kMenuPage = 1;
constexpr int kMenuLink = 4;
constexpr int kMenuMedia = 8;
constexpr int kMenuSelection = 16;
constexpr int kMenuEditable = 32;

// The engine's network error numbers of a failed connection and of a time-out.
constexpr int kConnectionFailed = -104;
constexpr int kTimedOut = -7;
// The progress the engine reports when a load starts, before anything has arrived.
constexpr int kStartProgress = 10;

std::string text_of(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// The page of a browser: reports navigations of main frames and sub-frames before they start.
class HostPage : public QWebEnginePage {
  public:
    HostPage(int id, QWebEngineProfile* profile, BrowserEvents& events, QObject* parent)
        : QWebEnginePage(profile, parent), id_(id), events_(events) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
        return events_.before_browse(id_, text_of(url), main_frame);
    }

  private:
    int id_;
    BrowserEvents& events_;
};

int type_flags_of(const QWebEngineContextMenuRequest& request) {
    int flags = kMenuPage;
    if (!request.linkUrl().isEmpty()) flags |= kMenuLink;
    if (request.mediaType() != QWebEngineContextMenuRequest::MediaTypeNone) flags |= kMenuMedia;
    if (!request.selectedText().isEmpty()) flags |= kMenuSelection;
    if (request.isContentEditable()) flags |= kMenuEditable;
    return flags;
}

}  // namespace

Browser::Browser(int id, QWebEngineProfile* profile, BrowserEvents& events, QWidget* parent)
    : QWebEngineView(parent), id_(id), events_(events) {
    auto* page = new HostPage(id, profile, events, this);
    setPage(page);
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
                // Not opened in any page: the engine creates no window. The address goes on
                // as the engine holds it, escapes and all, so the popup loads exactly what
                // the page asked for.
                events_.before_popup(id_, text_of(request.requestedUrl()));
            });
    answer_deadline_.setSingleShot(true);
    connect(&answer_deadline_, &QTimer::timeout, this, [this] { answer_overdue(); });
    // Progress beyond the start means the document is arriving: the server answered.
    connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) {
        if (progress > kStartProgress) answer_deadline_.stop();
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            awaited_url_ = info.url();
            if (answer_deadline_.interval() > 0) answer_deadline_.start();
            return;
        }
        answer_deadline_.stop();
        int status = 0;
        int net_error = 0;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            status = 200;
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                   info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            status = info.errorCode();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            // The other domains carry the engine's network error number; a failure without
            // one is reported as a failed connection.
            net_error = info.errorCode() < 0 ? info.errorCode() : kConnectionFailed;
        } else {
            return;  // started or stopped: no load end
        }
        events_.load_end(id_, text_of(info.url()), status, net_error);
    });
    connect(page, &QWebEnginePage::titleChanged, this,
            [this](const QString& title) { events_.title_change(id_, title.toStdString()); });
}

void Browser::load_url(const QString& url) { page()->load(QUrl(url)); }

QString Browser::main_frame_url() const { return page()->url().toString(QUrl::FullyEncoded); }

void Browser::run_script(const QString& script) { page()->runJavaScript(script); }

void Browser::go_back() { page()->triggerAction(QWebEnginePage::Back); }

void Browser::reload_page() { page()->triggerAction(QWebEnginePage::Reload); }

void Browser::stop_loading() { page()->triggerAction(QWebEnginePage::Stop); }

void Browser::close_browser() { page()->triggerAction(QWebEnginePage::RequestClose); }

void Browser::set_zoom_level(double level) {
    page()->setZoomFactor(std::clamp(std::pow(1.2, level), 0.25, 5.0));
}

void Browser::set_answer_deadline(std::chrono::milliseconds limit) {
    answer_deadline_.setInterval(static_cast<int>(limit.count()));
}

void Browser::answer_overdue() {
    // Reported first: the stop that follows ends the load as cancelled, which says nothing.
    events_.load_end(id_, text_of(awaited_url_), 0, kTimedOut);
    stop_loading();
}

void Browser::contextMenuEvent(QContextMenuEvent* event) {
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request || !events_.context_menu(id_, type_flags_of(*request))) {
        event->accept();  // handled: no menu
        return;
    }
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace zemlo::browser
