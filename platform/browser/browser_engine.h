// The Chromium embedding layer on Qt WebEngine: one engine with its global settings, the
// browsers it creates (numbered from 1 in creation order), their events, page queries through
// `window.zemloQuery`, and the registered `zmlo` scheme whose navigations never load.
//
// window.zemloQuery exists only in documents of the query origin (main frames and sub-frames).
// It also takes over the document's zmlo:// windows (window.open and links with a target), so
// their text reaches the host exactly as the page wrote it and with the document's origin.
// Each query carries the requesting frame's origin, as the engine saw it, to the events.
//
// Profiles: the service's profile, shared by the main browser and the transfer-list view (the
// service's pages of both run in one renderer process: the engine keeps one process per site),
// and a popup browser's own in-memory profile. The popup shows pages of any site; with
// processes shared per site, a page of a browser that went to another site and comes back
// would miss a script given to the browser's page, so the popup's query script is given to
// its profile instead. The service's cookies are kept the same in both, and in the popup's
// profile only documents of the service origin use them (cookie_mirror.h).
//
// Thread: UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "platform/browser/browser_events.h"

class QWebEngineProfile;
class QWidget;

namespace zemlo::browser {

class Browser;
class CookieMirror;

// Which profile a browser's pages use.
enum class BrowserProfile {
    kService,  // the service's profile, on disk, shared with the transfer-list view
    kPopup,    // the popup's profile, in memory, with the service's cookies mirrored
};

// The engine's global settings.
struct EngineSettings {
    QString cache_path;
    QString user_data_path;
    QString accept_language;  // "zh-CN"
    QString user_agent;       // also the product version
    // The only origin whose documents get window.zemloQuery ("scheme://host[:port]" in the
    // form location.origin gives); "" gives it to none.
    QString query_origin;
};

// Prepares the engine before the QApplication is created: registers the `zmlo` scheme and the
// page-query scheme, and gives the engine its locale ("zh-CN"), which it takes only from its
// start-up flags.
void prepare_engine(const QString& locale);

class BrowserEngine : public QObject {
    Q_OBJECT
  public:
    // Initialises the engine with `settings`; `events` receives every browser's events.
    BrowserEngine(const EngineSettings& settings, BrowserEvents& events,
                  QObject* parent = nullptr);
    ~BrowserEngine() override;

    // Creates a browser as a child of `parent` at `rect`, loading `url` unless it is empty.
    // The browser's identifier is the next number from 1.
    Browser* create_browser(QWidget* parent, const QRect& rect, const QString& url,
                            BrowserProfile profile = BrowserProfile::kService);
    // The browser with identifier `id`, or null.
    Browser* browser(int id) const;

    // The service's profile.
    QWebEngineProfile* profile() const { return profile_; }
    // The profile of the last popup browser created; null until one is.
    QWebEngineProfile* popup_profile() const { return popup_profile_; }

  private:
    class QuerySchemeHandler;

    BrowserEvents& events_;
    // Gives `profile` the program's settings and its scheme handlers.
    QuerySchemeHandler* set_up_profile(QWebEngineProfile* profile);

    EngineSettings settings_;
    QWebEngineProfile* profile_ = nullptr;
    // Every profile's query handler, detached from the events as the engine goes.
    std::vector<QPointer<QuerySchemeHandler>> query_handlers_;
    QuerySchemeHandler* query_handler_ = nullptr;
    QWebEngineProfile* popup_profile_ = nullptr;
    std::vector<CookieMirror*> cookie_mirrors_;
    // Children of their parent widgets; the engine deletes those still alive before its
    // profile goes.
    std::vector<QPointer<Browser>> browsers_;
};

}  // namespace zemlo::browser
