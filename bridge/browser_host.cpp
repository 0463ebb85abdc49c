#include "bridge/browser_host.h"

#include <utility>

#include "bridge/js_literal.h"
#include "platform/os/ascii_text.h"

namespace zemlo::bridge {
namespace {

constexpr std::string_view kCommandScheme = "zmlo://";
constexpr std::string_view kLoginToast = "请先登录！";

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
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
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
                         std::function<void(const std::string&)> route_command)
    : config_(std::move(config)),
      effects_(effects),
      ui_(ui),
      route_command_(std::move(route_command)) {}

void BrowserHost::on_after_created(int browser) {
    if (browser == kMainBrowser) {
        main_created_ = true;
    } else {
        popup_created_ = true;
    }
}

void BrowserHost::on_before_popup(std::string_view target_url) {
    if (os::starts_with_caseless(target_url, kCommandScheme)) {
        ui_.post([this, text = std::string(target_url)] { route_command_(text); });
        return;
    }
    open_in_popup(target_url);
}

void BrowserHost::on_query(std::string_view request) {
    ui_.post([this, text = std::string(request)] { route_command_(text); });
}

bool BrowserHost::on_before_browse(int browser, std::string_view url) {
    // The command scheme is registered so that a navigation to it is caught here: it never
    // loads, in either browser.
    if (os::starts_with_caseless(url, kCommandScheme)) return false;
    const std::string& base = config_.service_base_url;
    if (browser == kMainBrowser) {
        if (url == base) return true;
        if (url.size() > base.size() && url.substr(0, base.size()) == base) {
            const std::string_view rest = url.substr(base.size());
            if (rest == "login" || rest == "reg" || rest == "logout") return true;
        }
        open_in_popup(url);
        return false;
    }
    if (without_http_schemes(url) == without_http_schemes(base)) {
        close_popup();
        return false;
    }
    return true;
}

void BrowserHost::on_load_end(int /*browser*/, std::string_view frame_url, int status) {
    if (status != 200) return;
    current_page_url_ = std::string(frame_url);
    if (!page_ready_ && current_page_url_ == config_.service_base_url) {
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
    const std::string& base = config_.service_base_url;
    return current_page_url_ == base || current_page_url_.find(base + "#") != std::string::npos;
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
        if (!current_page_url_.empty()) effects_.show_toast(std::string(kLoginToast), true);
    }
    effects_.bring_to_front();
}

void BrowserHost::run_in_main(const std::string& script) {
    if (main_created_) effects_.run_script(kMainBrowser, script);
}

void BrowserHost::run_page_script(std::string script) {
    ui_.post([this, script = std::move(script)] { run_in_main(script); });
}

void BrowserHost::open_in_popup(std::string_view url) {
    if (!os::starts_with_caseless(url, "http://") && !os::starts_with_caseless(url, "https://")) {
        return;
    }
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
