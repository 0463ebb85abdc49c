/*
 * Joins the browser engine to the program: engine events go in to the browser host, and the host's
 * decisions come back as effects on browsers, windows and notices. A page's query passes from the
 * engine to the host, then through route() to the page commands, which use the proxy and the
 * device identity. Most event handlers reach the host through open_host(), which gives null once
 * the traffic is closed, so late events fall away quietly. attach_shell must come before
 * init_engine, and init_engine before either browser is created.
 */
#include "app/browser_shell.h"

#include <QKeySequence>
#include <QLoggingCategory>
#include <QShortcut>

#include "app/application.h"
#include "app/windows/main_window.h"
#include "app/page_commands.h"
#include "app/windows/popup_window.h"
#include "app/windows/service_outage_page.h"
#include "app/start_clock.h"
#include "app/shell_notices.h"
#include "bridge/ajax_proxy.h"
#include "bridge/command_router.h"
#include "bridge/device_identity.h"
#include "platform/os/byte_encoding.h"
#include "platform/os/clock.h"
#include "platform/browser/browser.h"
#include "platform/browser/browser_engine.h"
#include "platform/os/hardware_identity.h"
#include "settings/file_locations.h"
#include "settings/installation.h"
#include "settings/settings_store.h"

// The browser's notes (the local server's start, a service that does not answer); warnings
// unless changed by Qt's rules.
Q_LOGGING_CATEGORY(lcBrowser, "zemlo.browser", QtWarningMsg)

namespace zemlo {

BrowserShell::BrowserShell(const Installation& installation, SettingsStore& settings,
                           const FileLocations& files)
    : installation_(installation), settings_(settings), files_(files) {}

BrowserShell::~BrowserShell() {
    // Events the engine still raises while it is taken down (a page's last query, a load
    // cancelled by the close) find no host: open_host() is null from here on.
    close_page_traffic();
    // The workers end first: they still call into the host.
    commands_.reset();
    // commands_ was given references to the proxy and the identity, so it had to go before both.
    // The identity in turn refers to the host, which is still alive here.
    identity_.reset();
    proxy_.reset();
    local_server_.stop();
    host_.reset();
    engine_.reset();
}

// Works before or after init_engine: the function is stored for the commands still to be made, and
// handed on at once when they exist.
void BrowserShell::set_add_task(std::function<void(const bridge::AddTaskRequest&)> add_task) {
    add_task_ = std::move(add_task);
    if (commands_) commands_->set_add_task(add_task_);
}

void BrowserShell::init_engine() {
    // A second call, or one before attach_shell, leaves everything as it is. The other steps then
    // test engine_ and do nothing without it.
    if (engine_ || !shell_) return;
    const Installation& installation = installation_;
    browser::EngineSettings settings;
    settings.cache_path = QString::fromStdString(files_.browser_cache.string());
    settings.user_data_path = QString::fromStdString(files_.browser_data.string());
    settings.accept_language = QStringLiteral("zh-CN");
    settings.user_agent = QString::fromStdString(user_agent_text());
    settings.query_origin = QString::fromStdString(installation.service_origin);
    // The engine gets this object as its event receiver while host_ is still null. An event raised
    // this early finds no host and is dropped.
    engine_ = std::make_unique<browser::BrowserEngine>(settings,
                                                       static_cast<browser::BrowserEvents&>(*this));

    // The scale percentage is copied into the configuration, so the main window must be laid out
    // before this step; otherwise the shell's initial 100 would be used.
    host_ = std::make_unique<bridge::BrowserHost>(
        bridge::BrowserHostConfig{installation.service_base_url, shell_->percent()},
        static_cast<bridge::BrowserHostEffects&>(*this), ui_,
        [this](const std::string& text, const bridge::PageAnswer& answer) { route(text, answer); });

    // Shared by the callbacks of the proxy and the identity. Each holds its own reference, so the
    // clock lives as long as the last of them, beyond the end of this method.
    const std::shared_ptr<os::SystemClock> clock = std::make_shared<os::SystemClock>();
    proxy_ = std::make_unique<bridge::AjaxProxy>(bridge::AjaxProxyConfig{
        .service_base_url = installation.service_base_url,
        .user_agent = user_agent_text(),
        .separator = installation.seal_separator,
        .request_seconds = [clock] { return os::parse_int64(os::timestamp_text(*clock, true)); },
        // A request the service leaves unanswered shows the outage page over the page
        // that made it. The proxy's workers end before the host goes.
        .no_answer =
            [host = host_.get()](bridge::WebResponse::NoAnswer no_answer) {
                host->report_unanswered(bridge::failure_of_no_answer(no_answer));
            }});
    identity_ = std::make_unique<bridge::DeviceIdentity>(
        bridge::DeviceIdentityConfig{
            .identity_file = files_.identity_file,
            .device_key = installation.device_key,
            .hardware = {.processor_signature = os::processor_signature,
                         .processor_brand = os::processor_brand,
                         .hardware_address = [] { return os::hardware_address(); }},
            .millisecond_timestamp = [clock] { return os::timestamp_text(*clock, false); }},
        *host_);
    // Made last because it takes references to the proxy and the identity. The stored add_task is
    // passed on next and may still be empty.
    commands_ = std::make_unique<PageCommands>(*shell_, files_.program_folder, *proxy_, *identity_);
    commands_->set_add_task(add_task_);
}

void BrowserShell::create_popup_browser(PopupWindow& popup) {
    // Without an engine popup_ stays null too, so the effects that show, hide or title the popup
    // do nothing.
    if (!engine_) return;
    popup_ = &popup;
    QWidget* area = popup.browser_area();
    engine_->create_browser(area, area->rect(), QString(), browser::BrowserProfile::kPopup);
    popup.set_actions({.back =
                           [this] {
                               // The browser is looked up at each press instead of keeping its
                               // pointer, so a press after it has closed has no effect.
                               if (auto* b = engine_->browser(bridge::kPopupBrowser)) b->go_back();
                           },
                       .refresh =
                           [this] {
                               if (auto* b = engine_->browser(bridge::kPopupBrowser))
                                   b->reload_page();
                           },
                       .close_popup =
                           [this] {
                               // Closing goes through the host, not straight to the window, so the
                               // host's state and the window can stay in step. Once the traffic is
                               // closed the button does nothing.
                               if (bridge::BrowserHost* host = open_host()) host->close_popup();
                           }});
}

void BrowserShell::create_main_browser(MainWindow& window) {
    if (!engine_) return;
    QWidget* area = window.content();
    // Made before the main browser, so an outage reported from its first load already has a page
    // to show. The retry callback asks for the host when it is used, so a retry during the exit is
    // ignored.
    outage_page_ = new ServiceOutagePage(
        [this] {
            if (bridge::BrowserHost* host = open_host()) host->retry_service();
        },
        area);
    // Created without a page, so the deadline holds for its first load too.
    browser::Browser* main =
        engine_->create_browser(area, QRect(0, 0, window.width(), area->height()), QString());
    main->set_answer_deadline(kServiceAnswerDeadline);
    main->load_url(QString::fromStdString(host_->service_base_url()));
    // F5 in the main window loads its page again: the page it shows, or, while the outage page
    // covers it, the page that failed (a try at once).
    auto* reload = new QShortcut(QKeySequence::Refresh, &window);
    // The shortcut acts while the main window is the active one, whichever of its child widgets
    // has the focus.
    reload->setContext(Qt::WindowShortcut);
    QObject::connect(reload, &QShortcut::activated, &window, [this] { reload_main_page(); });
}

void BrowserShell::reload_main_page() {
    bridge::BrowserHost* host = open_host();
    if (!host) return;
    // During an outage the reload becomes a retry through the host, which keeps the outage state;
    // otherwise the browser reloads its current page directly.
    if (host->outage()) {
        host->retry_service();
    } else if (auto* main = engine_ ? engine_->browser(bridge::kMainBrowser) : nullptr) {
        main->reload_page();
    }
}

void BrowserShell::open_magnet(const std::string& text) {
    if (bridge::BrowserHost* host = open_host()) host->open_magnet(text);
}

void BrowserShell::close_page_traffic() {
    // The host is closed but not destroyed: workers may still hold a pointer to it, and its own
    // closed state turns their calls away.
    if (host_) host_->close();
}

bridge::BrowserHost* BrowserShell::open_host() const {
    // Covers two cases with one null: no host made yet or already destroyed, and a host that is
    // closed. Callers test the result instead of host_.
    return host_ && !host_->closed() ? host_.get() : nullptr;
}

void BrowserShell::close_main_browser() {
    if (!engine_) return;
    if (auto* main = engine_->browser(bridge::kMainBrowser)) main->close_browser();
}

void BrowserShell::run_page_script(const std::string& script) {
    // Uses host_ directly, not open_host(), so a script that arrives after the close is left to
    // the host to drop.
    if (host_) host_->run_page_script(script);
}

void BrowserShell::route(const std::string& text, const bridge::PageAnswer& answer) {
    // The host is created before the commands and destroyed after them, so a query can arrive with
    // no commands to take it.
    if (!commands_) return;
    // The save folder is read from the settings for each command, so a changed folder applies from
    // the next one on.
    bridge::route_command(text, settings_.record().down.save_path, *commands_, answer);
}

// --- engine events -------------------------------------------------------------------------

void BrowserShell::after_created(int browser) {
    if (bridge::BrowserHost* host = open_host()) host->on_after_created(browser);
}

void BrowserShell::before_popup(int, const std::string& target_url) {
    if (bridge::BrowserHost* host = open_host()) host->on_before_popup(target_url);
}

bool BrowserShell::before_browse(int browser, const std::string& url, bool) {
    bridge::BrowserHost* host = open_host();
    // While the program ends, no navigation starts.
    return host && host->on_before_browse(browser, url);
}

void BrowserShell::on_service_answer(std::function<void()> callback) {
    // Holds one callback; a later call replaces the earlier one.
    service_answered_ = std::move(callback);
}

void BrowserShell::load_end(int browser, const std::string& url, int status, int net_error) {
    bridge::BrowserHost* host = open_host();
    if (!host) return;
    // The host hears of the load first, so its outage state is up to date when the callback below
    // runs.
    host->on_load_end(browser, url, status, net_error);
    if (browser != bridge::kMainBrowser) return;
    // Noted once, for a failed first load as well as a good one.
    if (!first_main_load_noted_) {
        first_main_load_noted_ = true;
        ZEMLO_START_STEP("the main browser's first load ended");
    }
    // Status 0 means no HTTP answer came. A 404 or 500 still shows that the service is there, so
    // it runs the callback, again on each such load.
    if (status != 0 && service_answered_) service_answered_();
}

bool BrowserShell::context_menu(int, int type_flags) {
    // Decided from the flags alone, without the host, so the answer is the same before and after
    // the close.
    return bridge::context_menu_allowed(type_flags);
}

void BrowserShell::title_change(int browser, const std::string& title) {
    if (bridge::BrowserHost* host = open_host()) host->on_title_change(browser, title);
}

browser::QueryOutcome BrowserShell::query(int browser, const std::string& origin,
                                          const std::string& request,
                                          const browser::QueryAnswer& answer) {
    // Refused once the exit has begun: the page's onFailure runs, nothing is routed.
    bridge::BrowserHost* host = open_host();
    return host ? host->on_query(browser, origin, request, answer)
                : browser::QueryOutcome::kRefused;
}

// --- host effects --------------------------------------------------------------------------

void BrowserShell::load_url(int browser, const std::string& url) {
    // A missing engine or an unknown browser number drops the call. The three effects below follow
    // the same pattern.
    if (auto* b = engine_ ? engine_->browser(browser) : nullptr)
        b->load_url(QString::fromStdString(url));
}

void BrowserShell::stop_loading(int browser) {
    if (auto* b = engine_ ? engine_->browser(browser) : nullptr) b->stop_loading();
}

void BrowserShell::run_script(int browser, const std::string& script) {
    if (auto* b = engine_ ? engine_->browser(browser) : nullptr)
        b->run_script(QString::fromStdString(script));
}

void BrowserShell::set_zoom_level(int browser, double level) {
    if (auto* b = engine_ ? engine_->browser(browser) : nullptr) b->set_zoom_level(level);
}

// show() alone can leave an already visible window behind others, so it is also raised and asked
// to become active. popup_ is a QPointer and turns null when the window is deleted.
void BrowserShell::show_popup_window() {
    if (!popup_) return;
    popup_->show();
    popup_->raise();
    popup_->activateWindow();
}

void BrowserShell::hide_popup_window() {
    if (popup_) popup_->hide();
}

void BrowserShell::set_popup_title(const std::string& title) {
    if (popup_) popup_->set_title(QString::fromStdString(title));
}

void BrowserShell::start_local_server() {
    // Listens on the loopback address, so other machines cannot connect. The handler captures
    // nothing: its answer depends on the request target alone, and is copied from the bridge's
    // type into the server's.
    const bool listening = local_server_.start(
        "127.0.0.1", kLocalServerPort, kLocalServerBacklog, [](std::string_view target) {
            const bridge::LocalServerAnswer answer = bridge::local_server_answer(target);
            return browser::LocalHttpAnswer{answer.status, answer.body};
        });
    // A failed start, such as a port already in use, is logged and the program goes on without the
    // local server.
    if (!listening) {
        qCWarning(lcBrowser, "local server on 127.0.0.1:%u not started: %s",
                  unsigned{kLocalServerPort}, local_server_.error().c_str());
    }
}

void BrowserShell::show_toast(const std::string& text, bool failure) {
    // shell_ needs no test, since the host that calls this is made only after init_engine has
    // checked it. The notices must exist by then, so load_secondary_windows has to have run.
    shell_->notices().show_toast(text, failure, ShellNotices::kDefaultToastSeconds);
}

void BrowserShell::bring_to_front() { shell_->notices().bring_to_front(); }

void BrowserShell::show_outage(const bridge::ServiceOutage& outage) {
    qCInfo(lcBrowser, "the service does not answer at %s: %s; next try in %d s (failure %d)",
           outage.page_url.c_str(), bridge::outage_reason(outage.failure).c_str(),
           outage.retry_seconds, outage.attempt);
    // Logged before this test, so an outage leaves its note even when there is no page to show it
    // on.
    if (!outage_page_) return;
    // Where the address is the one the program was built for on this machine, the page
    // also tells how to start the service the package installed.
    outage_page_->show_outage(
        outage, bridge::service_start_hint(outage.failure, outage.address,
                                           Installation::defaults().service_base_url));
}

void BrowserShell::hide_outage() {
    qCInfo(lcBrowser, "the service answers again");
    // The page is hidden before the callback runs, so work started by service_back_ finds the
    // browser area uncovered.
    if (outage_page_) outage_page_->hide_outage();
    if (service_back_) service_back_();
}

void BrowserShell::on_service_back(std::function<void()> callback) {
    // Like on_service_answer, keeps one callback and replaces the earlier one.
    service_back_ = std::move(callback);
}

}  // namespace zemlo
