// The browser host: the rules behind the main browser (the service's web application) and
// the popup browser (every page the main browser may not show itself). It turns the engine's
// events into effects: command texts for the router, popup opening and closing, the page-ready
// state, the pending magnet links, the zoom and the popup title; and it offers open_magnet
// and run_page_script to the rest of the program.
//
// Thread: every method but run_page_script and close runs on the UI thread (the engine raises
// its events there); the host state is touched on that thread only. run_page_script may be
// called from any thread and posts the script to the UI thread.
//
// Teardown: close() (the exit order's first step) and the destructor end the host's traffic
// with the page. From then on a query is refused (the page's onFailure runs), a page script is
// dropped, and work the host posted earlier that has not run yet (a command text, a script)
// does nothing when it runs, even after the host is gone.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_answer.h"
#include "bridge/page_script_runner.h"
#include "bridge/service_outage.h"
#include "bridge/ui_thread.h"
#include "platform/browser/browser_events.h"

namespace zemlo::bridge {

// Browser identifiers: the engine numbers browsers from 1 in creation order, and the popup
// browser is created first.
inline constexpr int kPopupBrowser = 1;
inline constexpr int kMainBrowser = 2;

// The context-menu type flags of the engine.
enum ContextMenuFlags : int {
    kMenuPage = 1,
    kMenuFrame = 2,
    kMenuLink = 4,
    kMenuMedia = 8,
    kMenuSelection = 16,
    kMenuEditable = 32,
};

// What the host asks of the engine and the windows. UI thread only.
class BrowserHostEffects {
  public:
    virtual ~BrowserHostEffects() = default;
    virtual void load_url(int browser, const std::string& url) = 0;
    virtual void stop_loading(int browser) = 0;
    // Runs `script` in the browser's main frame; the result is discarded.
    virtual void run_script(int browser, const std::string& script) = 0;
    // The engine's zoom level (0 is normal size; each step is a factor of 1.2).
    virtual void set_zoom_level(int browser, double level) = 0;
    virtual void show_popup_window() = 0;
    virtual void hide_popup_window() = 0;
    virtual void set_popup_title(const std::string& title) = 0;
    // Starts the local HTTP server (127.0.0.1, port 50000, backlog 20); a server that runs
    // already stays as it is.
    virtual void start_local_server() = 0;
    virtual void show_toast(const std::string& text, bool failure) = 0;
    virtual void bring_to_front() = 0;
    // Shows the main window's own page over the main browser: the service does not answer.
    // Raised again with the new state for every failure in a row.
    virtual void show_outage(const ServiceOutage& outage) = 0;
    // The service answered: the main browser shows its page again.
    virtual void hide_outage() = 0;
};

struct BrowserHostConfig {
    std::string service_base_url;  // ends in "/"
    int percent = 100;             // the UI scale percentage P
};

// The local server's answer to a request for `target` (the request line's path): 404 and
// the connection closed for a path ending in two segments of letters, digits and
// underscores (no answer would leave the connection hanging); 500 "system error" otherwise.
struct LocalServerAnswer {
    int status = 500;
    std::string body;
};
LocalServerAnswer local_server_answer(std::string_view target);

// True when the engine's own context menu may be shown: the flags are exactly page and
// editable.
bool context_menu_allowed(int type_flags);

class BrowserHost final : public PageScriptRunner {
  public:
    // `route_command` receives every command text with the road back to the page that raised
    // it, later, on the UI thread.
    using RouteCommand = std::function<void(const std::string& text, const PageAnswer& answer)>;
    BrowserHost(BrowserHostConfig config, BrowserHostEffects& effects, UiThread& ui,
                RouteCommand route_command);
    // Closes the host (see close()), so posted work that runs later finds it closed.
    ~BrowserHost() override;
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Ends the traffic with the page for good: queries, command texts and page scripts that
    // arrive or are still queued are dropped. Any thread; the program calls it as its exit
    // begins, before anything that may let pending events run.
    void close();
    bool closed() const { return !open_->load(); }

    // Engine events.
    void on_after_created(int browser);
    // A new-window request (window.open, a link with a target) that the engine raised: an
    // http(s) target goes to open_in_popup; a target without an address (empty, as
    // window.open() asks, or about:blank) shows the popup window with an empty page and
    // clears popup VIP; anything else is dropped. The new window itself is
    // never created. A command text (zmlo://) is never routed from here: the service's own
    // documents hand their zmlo:// windows to the query road, whose origin is checked, so a
    // zmlo:// window that reaches the engine was asked for by some other document.
    void on_before_popup(std::string_view target_url);
    // A page query from a frame of `browser` whose document has the origin `origin`. Only a
    // document of the service origin is heard: its text goes to the router (later, on the UI
    // thread) and the caller answers success; any other origin (an opaque one included) is
    // refused and nothing is routed. A command that is answered later (command_has_answer)
    // is routed with a road on which any thread may answer; its answer goes to `answer`, the
    // engine's road back to the asking document, on the UI thread.
    browser::QueryOutcome on_query(int browser, std::string_view origin, std::string_view request,
                                   browser::QueryAnswer answer = {});
    // The navigation rule for main frames and sub-frames alike; true lets it proceed. A
    // zmlo:// navigation is cancelled and nothing else happens.
    bool on_before_browse(int browser, std::string_view url);
    // A main frame of either browser finished loading `frame_url` with HTTP status `status`,
    // or failed: then `status` is 0 and `net_error` the engine's network error number. A page
    // of the service that the main browser could not load (no answer, or a 5xx answer to the
    // start page) shows the outage page; any answer of the service hides it again.
    void on_load_end(int browser, std::string_view frame_url, int status, int net_error = 0);
    // The outage page's "重试" and its timer: loads the page that failed again. Nothing
    // happens while no outage is shown.
    void retry_service();
    // A request of the page to the service (an AJAX exchange) got no answer: `failure` says
    // whether it was refused or timed out. While the main browser shows a page, the outage
    // page is shown for it, as for a failed load of that page; its tries load the page
    // again. Nothing happens when the outage page is shown already. Any thread: handled on
    // the UI thread, dropped once the host is closed.
    void report_unanswered(LoadFailure failure);
    void on_title_change(int browser, std::string_view title);

    // Operations.
    // Hands a text holding a magnet link to the page (`videder.client_open_magnet`), or keeps
    // it until the page is ready; then brings the main window to the front.
    void open_magnet(std::string_view text);
    void run_page_script(std::string script) override;
    // Loads `url` in the popup browser and shows its window. Only http and https URLs are
    // loaded: a javascript:, file: or other URL would run or show something outside the
    // popup rules, so it is dropped.
    void open_in_popup(std::string_view url);
    // Stops the popup browser, hides its window and, after a VIP page, reloads the main page.
    void close_popup();

    // Host state, for the windows and tests.
    bool main_created() const { return main_created_; }
    bool popup_created() const { return popup_created_; }
    bool page_ready() const { return page_ready_; }
    bool popup_vip() const { return popup_vip_; }
    const std::string& current_page_url() const { return current_page_url_; }
    const std::deque<std::string>& pending_magnets() const { return pending_magnets_; }
    // The outage the main window shows, if any.
    const std::optional<ServiceOutage>& outage() const { return outage_; }
    const std::string& service_base_url() const { return config_.service_base_url; }
    // The scheme, lower-cased host and port of the base URL ("" when there is no service).
    const std::string& service_origin() const { return service_origin_; }

  private:
    bool page_can_take_link() const;
    void run_in_main(const std::string& script);
    // True when `url` is the base URL, both in canonical form.
    bool is_base_url(std::string_view url) const;
    // Posts `work` to the UI thread; it runs only while the host is still open.
    void post_while_open(std::function<void()> work);
    // The outage page's part of a main-browser load end.
    void follow_service_answer(std::string_view frame_url, int status, int net_error);
    // Loads `url` in the popup browser, shows its window and sets popup VIP by the URL.
    void show_in_popup(std::string_view url);
    // Shows the outage page (again) for `failure` of the service's page `page_url`.
    void show_failure(std::string_view page_url, const LoadFailure& failure);
    void follow_unanswered(const LoadFailure& failure);

    BrowserHostConfig config_;
    // Canonical forms of the base URL, computed once: pages are compared with these.
    std::string service_origin_;
    std::string canonical_base_;
    BrowserHostEffects& effects_;
    UiThread& ui_;
    RouteCommand route_command_;

    bool main_created_ = false;
    bool popup_created_ = false;
    std::string current_page_url_;
    bool page_ready_ = false;
    // Links that arrived before the page was ready, in arrival order; each is opened once.
    std::deque<std::string> pending_magnets_;
    bool popup_vip_ = false;
    std::optional<ServiceOutage> outage_;
    // Shared with the work posted to the UI thread, which may run after the host is gone.
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    int failures_in_a_row_ = 0;
};

}  // namespace zemlo::bridge
