// One browser of the engine: a web view in a parent widget with its page. The operations the
// browser host uses: identifier, main-frame load, URL and script, back, reload, stop, close
// and zoom.
//
// Thread: UI thread only.
#pragma once

#include <QWebEngineView>

#include "platform/browser/browser_events.h"

class QWebEngineProfile;

namespace zemlo::browser {

class Browser : public QWebEngineView {
    Q_OBJECT
  public:
    Browser(int id, QWebEngineProfile* profile, BrowserEvents& events, QWidget* parent);

    int id() const { return id_; }
    void load_url(const QString& url);
    QString main_frame_url() const;
    void run_script(const QString& script);
    void go_back();
    void reload_page();
    void stop_loading();
    // Asks the page to close (its unload handlers run); not forced.
    void close_browser();
    // The engine's zoom level: 0 is normal size, each step a factor of 1.2.
    void set_zoom_level(double level);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    int id_;
    BrowserEvents& events_;
};

}  // namespace zemlo::browser
