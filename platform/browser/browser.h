// One browser of the engine: a web view in a parent widget with its page. The operations the
// browser host uses: identifier, main-frame load, URL and script, back, reload, stop, close
// and zoom.
//
// Thread: UI thread only.
#pragma once

#include <QTimer>
#include <QWebEngineView>

#include <chrono>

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
    // A main-frame load whose server sends nothing at all for `limit` is stopped and reported
    // as timed out (the engine itself would wait for minutes). Zero, the default, waits as
    // long as the engine does.
    void set_answer_deadline(std::chrono::milliseconds limit);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void answer_overdue();

    int id_;
    BrowserEvents& events_;
    QTimer answer_deadline_;
    QUrl awaited_url_;
};

}  // namespace zemlo::browser
