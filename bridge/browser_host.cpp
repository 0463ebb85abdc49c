#include "bridge/browser_host.h"

#include <utility>

#include "bridge/command_router.h"
#include "bridge/js_literal.h"
#include "platform/os/ascii_text.h"
#include "platform/os/web_origin.h"

namespace zemlo::bridge {
namespace {

constexpr std::string_view kCommandScheme = "zmlo://";
constexpr std::string_view kLoginToast = "请先登录！";
// The engine's address of a document without one.
constexpr std::string_view kBlankPage = "about:blank";

// `text` with every "http://" and "https://" removed, compared without regard to case.
std::string without_http_schemes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (os::starts_with_caseless(text.substr(i), "http://")) {
            i += 7;
        } else if (os::starts_with_caseless(text.substr(i), "https://")) {
            i += 8;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool is_segment_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the run of segment characters that ends at `end` (exclusive).
std::size_t segment_before(std::string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && is_segment_char(text[start - 1])) --start;
    return end - start;
}

}  // namespace

LocalServerAnswer local_server_answer(std::string_view target) {
    // "/" segment "/" segment at the very end.
    const std::size_t last = segment_before(target, target.size());
    if (last > 0 && target.size() > last && target[target.size() - last - 1] == '/') {
        const std::size_t slash = target.size() - last - 1;
        const std::size_t first = segment_before(target, slash);
        if (first > 0 && slash > first && target[slash - first - 1] == '/') {
            return {404, "not found"};
        }
    }
    return {500, "system error"};
}

bool context_menu_allowed(int type_flags) { return type_flags == (kMenuPage | kMenuEditable); }

BrowserHost::BrowserHost(BrowserHostConfig config, BrowserHostEffects& effects, UiThread& ui,
                         RouteCommand route_command)
    : config_(std::move(config)),
      service_origin_(os::web_origin(config_.service_base_url)),
      canonical_base_(os::canonical_url(config_.service_base_url)),
      effects_(effects),
      ui_(ui),
      route_command_(std::move(route_command)) {}

BrowserHost::~BrowserHost() { close(); }

void BrowserHost::close() { open_->store(false); }

void BrowserHost::post_while_open(std::function<void()> work) {
    if (!open_->load()) return;
    // The flag, not the host, decides: when the work runs, the host may be closed or gone.
    ui_.post([open = open_, work = std::move(work)] {
        if (open->load()) work();
    });
}

void BrowserHost::on_after_created(int browser) {
    if (browser == kMainBrowser) {
        main_created_ = true;
    } else {
        popup_created_ = true;
    }
}

void BrowserHost::on_before_popup(std::string_view target_url) {
    if (os::starts_with_caseless(target_url, kCommandScheme)) return;
    // A window without an address is no command either: the popup shows an empty page, not
    // the one it showed last.
    if (target_url.empty() || os::equals_caseless(target_url, kBlankPage)) {
        show_in_popup(kBlankPage);
        return;
    }
    open_in_popup(target_url);
}

browser::QueryOutcome BrowserHost::on_query(int browser, std::string_view origin,
                                            std::string_view request, browser::QueryAnswer answer) {
    using browser::QueryOutcome;
    // Refused once the page traffic is closed (the exit has begun): onFailure runs.
    if (closed()) return QueryOutcome::kRefused;
    if (browser != kMainBrowser && browser != kPopupBrowser) return QueryOutcome::kRefused;
    if (service_origin_.empty() || os::web_origin(origin) != service_origin_) {
        return QueryOutcome::kRefused;
    }
    PageAnswer road;
    const bool answered = answer && command_has_answer(request);
    if (answered) {
        // Any thread may answer; the engine's road is taken on the UI thread only.
        // An answer that comes once the traffic is closed is dropped.
        road = [ui = &ui_, open = open_, answer = std::move(answer)](
                   std::string function, std::vector<std::string> arguments) {
            if (!open->load()) return;
            ui->post(
                [open, answer, function = std::move(function), arguments = std::move(arguments)] {
                    if (open->load()) answer(function, arguments);
                });
        };
    }
    post_while_open([this, text = std::string(request), road = std::move(road)] {
        route_command_(text, road);
    });
    return answered ? QueryOutcome::kAnswerFollows : QueryOutcome::kTaken;
}

bool BrowserHost::is_base_url(std::string_view url) const {
    return !canonical_base_.empty() && os::canonical_url(url) == canonical_base_;
}

bool BrowserHost::on_before_browse(int browser, std::string_view url) {
    // The command scheme is registered so that a navigation to it is caught here: it never
    // loads, in either browser.
    if (os::starts_with_caseless(url, kCommandScheme)) return false;
    // Addresses are compared in canonical form: the engine lower-cases the host and drops a
    // default port, so "http://LocalHost:80/" as written is "http://localhost/" here.
    const std::string canonical = os::canonical_url(url);
    const std::string& base = canonical_base_;
    if (browser == kMainBrowser) {
        if (!base.empty() && canonical.starts_with(base)) {
            const std::string_view rest = std::string_view(canonical).substr(base.size());
            if (rest.empty() || rest == "login" || rest == "reg" || rest == "logout") return true;
        }
        open_in_popup(url);
        return false;
    }
    if (!base.empty() && !canonical.empty() &&
        without_http_schemes(canonical) == without_http_schemes(base)) {
        close_popup();
        return false;
    }
    return true;
}

void BrowserHost::follow_service_answer(std::string_view frame_url, int status, int net_error) {
    std::optional<LoadFailure> failure;
    if (status == 0) {
        // A cancelled load says nothing about the service.
        if (!is_outage_error(net_error)) return;
        failure = failure_of_network_error(net_error);
    } else if (status >= 500 && status <= 599 && is_base_url(frame_url)) {
        failure = LoadFailure{LoadFailureKind::kServerError, status};
    }
    if (!failure) {
        failures_in_a_row_ = 0;
        if (outage_) {
            outage_.reset();
            effects_.hide_outage();
        }
        return;
    }
    // Only the service's own pages: the main browser shows nothing else.
    if (service_origin_.empty() || os::web_origin(frame_url) != service_origin_) return;
    show_failure(frame_url, *failure);
}

void BrowserHost::show_failure(std::string_view page_url, const LoadFailure& failure) {
    ++failures_in_a_row_;
    // Links wait for the start page to load again.
    page_ready_ = false;
    outage_ = ServiceOutage{.failure = failure,
                            .address = config_.service_base_url,
                            .page_url = std::string(page_url),
                            .attempt = failures_in_a_row_,
                            .retry_seconds = retry_pause_seconds(failures_in_a_row_)};
    effects_.show_outage(*outage_);
}

void BrowserHost::report_unanswered(LoadFailure failure) {
    post_while_open([this, failure] { follow_unanswered(failure); });
}

void BrowserHost::follow_unanswered(const LoadFailure& failure) {
    if (!main_created_ || outage_ || service_origin_.empty()) return;
    // The page the main browser shows is loaded again by the tries; before any page of the
    // service has loaded, the start page.
    const bool service_page =
        !current_page_url_.empty() && os::web_origin(current_page_url_) == service_origin_;
    show_failure(service_page ? current_page_url_ : config_.service_base_url, failure);
}

void BrowserHost::retry_service() {
    if (outage_ && main_created_) effects_.load_url(kMainBrowser, outage_->page_url);
}

void BrowserHost::on_load_end(int browser, std::string_view frame_url, int status, int net_error) {
    if (browser == kMainBrowser) follow_service_answer(frame_url, status, net_error);
    if (status != 200) return;
    current_page_url_ = std::string(frame_url);
    if (!page_ready_ && is_base_url(current_page_url_)) {
        page_ready_ = true;
        effects_.start_local_server();
        // Each waiting link once, in the order it arrived.
        std::deque<std::string> waiting;
        waiting.swap(pending_magnets_);
        for (const std::string& text : waiting) open_magnet(text);
    }
    if (config_.percent != 100 && config_.percent > 0 && main_created_) {
        effects_.set_zoom_level(kMainBrowser, 0.0 - 100.0 / config_.percent);
    }
}

void BrowserHost::on_title_change(int browser, std::string_view title) {
    if (browser == kPopupBrowser) effects_.set_popup_title(std::string(title));
}

bool BrowserHost::page_can_take_link() const {
    if (is_base_url(current_page_url_)) return true;
    // An in-page route of the start page ("base#...").
    const std::string canonical = os::canonical_url(current_page_url_);
    return !canonical_base_.empty() && canonical.starts_with(canonical_base_ + "#");
}

void BrowserHost::open_magnet(std::string_view text) {
    if (page_ready_) {
        if (page_can_take_link()) {
            run_in_main(js_call("videder.client_open_magnet", {text}));
        } else {
            // The page is elsewhere in the service: the start page takes the link once it
            // has loaded again.
            pending_magnets_.emplace_back(text);
            page_ready_ = false;
            if (main_created_) effects_.load_url(kMainBrowser, config_.service_base_url);
        }
    } else {
        pending_magnets_.emplace_back(text);
        // While the service does not answer, the outage page says so; asking to log in
        // would be wrong.
        if (!current_page_url_.empty() && !outage_) {
            effects_.show_toast(std::string(kLoginToast), true);
        }
    }
    effects_.bring_to_front();
}

void BrowserHost::run_in_main(const std::string& script) {
    if (main_created_) effects_.run_script(kMainBrowser, script);
}

void BrowserHost::run_page_script(std::string script) {
    post_while_open([this, script = std::move(script)] { run_in_main(script); });
}

void BrowserHost::open_in_popup(std::string_view url) {
    if (!os::starts_with_caseless(url, "http://") && !os::starts_with_caseless(url, "https://")) {
        return;
    }
    show_in_popup(url);
}

void BrowserHost::show_in_popup(std::string_view url) {
    if (!popup_created_) return;
    effects_.load_url(kPopupBrowser, std::string(url));
    effects_.show_popup_window();
    popup_vip_ = url.find("/vip") != std::string_view::npos;
}

void BrowserHost::close_popup() {
    if (popup_created_) effects_.stop_loading(kPopupBrowser);
    effects_.hide_popup_window();
    if (popup_vip_ && main_created_) effects_.load_url(kMainBrowser, config_.service_base_url);
}

}  // namespace zemlo::bridge
