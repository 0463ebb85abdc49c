// The download window: the part of the main window that shows the service's transfer-list page
// ("/download_home" under the service base URL) in a web view, runs the page calls of the
// download manager in it, carries the scheduler's one-second timer and installs the page's three
// globals:
//   window_do(action)  "hide" minimises the window the list is part of, "close" hides the list;
//                      anything else nothing;
//   eMoveMsg()         the user drags the window the list is part of with the mouse (the
//                      desktop's window move);
//   file_menu(command, task id, ...)  handed to the command handler (the list commands).
//
// Given an owner, the list is a widget in the owner's body, not a window of its own: it moves,
// minimises and restores with the owner, and a window manager can never raise the owner over
// it (the owner places it over its browser area and shows it for the transfers tab). Without
// an owner it is a frameless window of its own (tests, benchmarks).
//
// Creation order: size (1100 x 524 times the display scale factor), the view filling the widget,
// the user agent, the zoom factor (the display scale factor), the three globals (bound before
// the page loads, so they exist before the page's own scripts run), the document-ready and
// console callbacks, the page load (or, deferred, when the start page is up or the list is
// first shown). The download manager is built after the window and attached with attach(); a
// document ready that came before is delivered then. A window of its own then has its top set
// to 75.
//
// A close request only hides the window.
//
// Thread: the user-interface thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "download/download_ui.h"

class QWebEngineProfile;

namespace zemlo::webview {
class WebView;
}

namespace zemlo::download {

class TransferWindow final : public QWidget, public TransferPage, public UiTimer {
    Q_OBJECT
  public:
    struct Options {
        std::string base_url;    // the service base URL, ending in "/"
        std::string user_agent;  // "zemlo_win_" + version
        int percent = 100;       // the UI scale percentage after the 96 rule
        // The browser profile the view shares (the main browser's), or null for one of its
        // own with `user_agent`.
        QWebEngineProfile* profile = nullptr;
        // Leaves the page load to load_page() (or to the window's first showing), so the
        // list page does not compete with the start page during start-up.
        bool defer_load = false;
    };

    // What the window hands on; set by attach().
    struct Handlers {
        std::function<void()> document_ready;
        std::function<void(std::string_view command, std::string_view task_id)> file_menu;
    };

    static constexpr int kDesignWidth = 1100;
    static constexpr int kDesignHeight = 524;
    static constexpr int kTop = 75;

    TransferWindow(QWidget* owner, const Options& options);
    ~TransferWindow() override;

    // The list page's URL: the service base URL followed by "/download_home".
    static std::string list_url(std::string_view base_url);

    // Loads the list page unless it was asked for already and did not fail (a page that could
    // not load, the service being away, is loaded again).
    void load_page();

    // Connects the download manager's handlers and, for a window of its own, places its top at
    // 75. A document ready that happened before is delivered now.
    void attach(Handlers handlers);

    // TransferPage.
    void run_script(std::string_view script) override;
    // UiTimer ("timer_xl_download").
    void start(std::chrono::milliseconds period, std::function<void()> tick) override;
    void stop() override;

    webview::WebView& view() { return *view_; }
    // Scripts run in the page so far (for tests and benchmarks).
    std::size_t scripts_run() const { return scripts_run_; }

    // The page's window_do.
    void window_do(std::string_view action);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void on_document_ready();
    void move_by_mouse();

    std::unique_ptr<webview::WebView> view_;
    std::string page_url_;
    Handlers handlers_;
    bool ready_pending_ = false;
    QTimer timer_;
    std::function<void()> tick_;
    std::size_t scripts_run_ = 0;
};

}  // namespace zemlo::download
