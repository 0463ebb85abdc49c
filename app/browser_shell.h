// The browser in the program: the engine of platform/browser with its two browsers, the
// browser host's rules, the local HTTP server, the signed AJAX proxy, the device identity and
// the router's actions, wired to the shell's windows. It is the shell's main page
// (open_magnet, run_page_script). The composition root calls its start-up steps (engine at
// step 13, popup browser after the secondary windows, main browser last) and its exit step.
//
// Thread: UI thread only, except run_page_script (any thread). Engine events arrive on the
// UI thread; the device-identity worker reaches the page through run_page_script, the AJAX
// workers the page that asked through the host's road back (through ui_).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QPointer>

#include "app/main_page.h"
#include "app/queued_ui_thread.h"
#include "app/windows/service_outage_page.h"
#include "bridge/browser_host.h"
#include "bridge/command_actions.h"
#include "platform/browser/browser_events.h"
#include "platform/browser/local_http_server.h"

namespace zemlo {

namespace browser {
class BrowserEngine;
}
namespace bridge {
class AjaxProxy;
class DeviceIdentity;
}  // namespace bridge

class Application;
class MainWindow;
class PageCommands;
class PopupWindow;
class SettingsStore;
struct Installation;
struct FileLocations;

class BrowserShell final : public MainPage,
                           private browser::BrowserEvents,
                           private bridge::BrowserHostEffects {
  public:
    static constexpr std::uint16_t kLocalServerPort = 50000;
    static constexpr int kLocalServerBacklog = 20;
    // A service page that sends nothing for this long counts as not answering.
    static constexpr std::chrono::seconds kServiceAnswerDeadline{30};

    BrowserShell(const Installation& installation, SettingsStore& settings,
                 const FileLocations& files);
    ~BrowserShell() override;

    // The shell, for its windows and notices; given once it exists, before init_engine.
    void attach_shell(Application& shell) { shell_ = &shell; }
    // The download manager's `add_task` for the page's downloads.
    void set_add_task(std::function<void(const bridge::AddTaskRequest&)> add_task);

    // Start-up and exit steps.
    // Initialises the browser engine with its global settings.
    void init_engine();
    // Creates the popup browser in the popup window: the first browser of the process.
    void create_popup_browser(PopupWindow& popup);
    // Creates the main browser in the main window's browser area on the service base URL:
    // the second browser; with it the outage page that covers the area while the service
    // does not answer.
    void create_main_browser(MainWindow& window);
    // The exit's first step: from now on the pages' queries are refused and the scripts meant
    // for the page (AJAX answers, device identity) are dropped, whatever events still run
    // while the rest of the program ends.
    void close_page_traffic();
    // Asks the main browser to close (not forced).
    void close_main_browser();
    // `callback` runs whenever the service answers a page of the main browser (any HTTP
    // answer), from the first one on: work that would compete with the start page, or that
    // needs the service, waits for it.
    void on_service_answer(std::function<void()> callback);
    // `callback` runs when the service answers again after the outage page was shown (once
    // per outage).
    void on_service_back(std::function<void()> callback);
    // F5: loads the main browser's page again, or tries the failed page at once while the
    // outage page is shown.
    void reload_main_page();

    // MainPage.
    void open_magnet(const std::string& text) override;
    // Any thread; dropped before the main browser exists.
    void run_page_script(const std::string& script) override;

    // The host's rules and state (null before init_engine).
    bridge::BrowserHost* host() const { return host_.get(); }
    // The main window's outage page (null before create_main_browser).
    ServiceOutagePage* outage_page() const { return outage_page_; }
    browser::BrowserEngine* engine() const { return engine_.get(); }

  private:
    // browser::BrowserEvents
    void after_created(int browser) override;
    void before_popup(int browser, const std::string& target_url) override;
    bool before_browse(int browser, const std::string& url, bool main_frame) override;
    void load_end(int browser, const std::string& url, int status, int net_error) override;
    bool context_menu(int browser, int type_flags) override;
    void title_change(int browser, const std::string& title) override;
    browser::QueryOutcome query(int browser, const std::string& origin, const std::string& request,
                                const browser::QueryAnswer& answer) override;

    // bridge::BrowserHostEffects
    void load_url(int browser, const std::string& url) override;
    void stop_loading(int browser) override;
    void run_script(int browser, const std::string& script) override;
    void set_zoom_level(int browser, double level) override;
    void show_popup_window() override;
    void hide_popup_window() override;
    void set_popup_title(const std::string& title) override;
    void start_local_server() override;
    void show_toast(const std::string& text, bool failure) override;
    void bring_to_front() override;
    void show_outage(const bridge::ServiceOutage& outage) override;
    void hide_outage() override;

    void route(const std::string& text, const bridge::PageAnswer& answer);
    // The host while it still hears the engine's events; null before init_engine and once
    // the page traffic is closed or the host is gone.
    bridge::BrowserHost* open_host() const;

    const Installation& installation_;
    SettingsStore& settings_;
    const FileLocations& files_;
    Application* shell_ = nullptr;
    QPointer<PopupWindow> popup_;
    QPointer<ServiceOutagePage> outage_page_;
    std::function<void(const bridge::AddTaskRequest&)> add_task_;
    std::function<void()> service_answered_;
    std::function<void()> service_back_;
    bool first_main_load_noted_ = false;

    // Declared in dependency order; destroyed in reverse: the workers first (they post to the
    // host), then the host, the engine with its browsers and the UI thread's queue.
    QueuedUiThread ui_;
    browser::LocalHttpServer local_server_;
    std::unique_ptr<browser::BrowserEngine> engine_;
    std::unique_ptr<bridge::BrowserHost> host_;
    std::unique_ptr<bridge::AjaxProxy> proxy_;
    std::unique_ptr<bridge::DeviceIdentity> identity_;
    std::unique_ptr<PageCommands> commands_;
};

}  // namespace zemlo
