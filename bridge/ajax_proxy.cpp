/*
 * Carries a page's request to the service and the answer back to the page's callback. proxy_ajax
 * parses the payload on the calling thread and queues exchange, which seals the body, posts it,
 * opens the reply and passes the text to the PageAnswer it was given. The user id from the cookie,
 * the time and the nonce go into both sealing and opening, so one exchange must keep the same
 * three values throughout. Exchanges share only the configuration and the stop source, and the
 * destructor relies on the latter to end them.
 */
#include "bridge/ajax_proxy.h"

#include <utility>
#include <vector>

#include "bridge/cipher.h"
#include "bridge/js_literal.h"
#include "bridge/web_request.h"

namespace zemlo::bridge {
namespace {

constexpr std::string_view kFieldSeparator = "||";
constexpr std::size_t kNonceBytes = 16;
constexpr int kTimeoutSeconds = 30;

// The parts are views into `text`, which must outlive them. N separators give N + 1 parts, so even
// an empty text yields one empty part and callers may read parts[0] unchecked. The separator must
// not be empty, or `start` would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

}  // namespace

// With the payload "7||/list||null||user_id=42" the callback id is "7", the URL is the base
// followed by "list", the body is empty and the cookie text is "user_id=42". Fields after the
// fourth are ignored.
AjaxRequest parse_ajax_payload(std::string_view payload, std::string_view service_base_url) {
    const auto fields = split(payload, kFieldSeparator);
    const auto field = [&fields](std::size_t n) {
        return n < fields.size() ? std::string(fields[n]) : std::string();
    };
    AjaxRequest request;
    request.callback_id = field(0);
    std::string path = field(1);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    request.url = std::string(service_base_url) + path;
    request.body = field(2);
    if (request.body == "null") request.body.clear();
    request.cookie_text = field(3);
    return request;
}

std::string user_id_from_cookie(std::string_view cookie_text) {
    std::string compact;
    for (std::size_t i = 0; i < cookie_text.size(); ++i) {
        if (cookie_text[i] == ' ') continue;
        // U+3000, the full-width space: E3 80 80.
        if (cookie_text.substr(i, 3) == "\xE3\x80\x80") {
            // Two bytes here and one from the loop's own increment step over the three-byte
            // character.
            i += 2;
            continue;
        }
        compact += cookie_text[i];
    }
    // " user_id = 42 ; x=1" has become "user_id=42;x=1" by now, which gives "42".
    for (std::string_view pair : split(compact, ";")) {
        const auto parts = split(pair, "=");
        if (parts[0] == "user_id") return parts.size() > 1 ? std::string(parts[1]) : std::string();
    }
    return {};
}

SealedAjaxExchange seal_ajax_request(const AjaxRequest& request, std::string_view user_agent,
                                     std::int64_t time, std::string_view nonce,
                                     const SealSeparator& separator) {
    SealedAjaxExchange out;
    out.user_id = user_id_from_cookie(request.cookie_text);
    out.body = std::string(nonce);
    if (!request.body.empty()) {
        out.body += seal_payload(out.user_id, time, nonce, request.body, separator);
    }
    out.headers = "User-agent:" + std::string(user_agent) + "\r\nx-time:" + std::to_string(time);
    return out;
}

std::string pc_callback_script(std::string_view callback_id, std::string_view answer) {
    return js_call(kAnswerFunction, {callback_id, answer});
}

AjaxProxy::AjaxProxy(AjaxProxyConfig config)
    : config_(std::move(config)), workers_(kMaxWorkers, kMaxWaiting, config_.launch_thread) {}

AjaxProxy::~AjaxProxy() {
    // The stop request comes first, so that the wait in the next step does not last until running
    // exchanges finish by themselves.
    stop_.request_stop();
    workers_.stop();
}

void AjaxProxy::proxy_ajax(std::string_view payload, const PageAnswer& answer) {
    AjaxRequest request = parse_ajax_payload(payload, config_.service_base_url);
    // Copied before the request is moved into the worker's lambda, because the refusal branch
    // below still needs it.
    const std::string callback_id = request.callback_id;
    // The worker gets its own copy of the request: nothing is shared between requests.
    if (!workers_.start(
            [this, request = std::move(request), answer] { exchange(request, answer); })) {
        if (answer) answer(kAnswerFunction, {callback_id, ""});
    }
}

void AjaxProxy::exchange(const AjaxRequest& request, const PageAnswer& answer) {
    const std::string nonce = random_bytes(kNonceBytes);
    const std::int64_t time = config_.request_seconds ? config_.request_seconds() : 0;
    const SealedAjaxExchange sealed =
        seal_ajax_request(request, config_.user_agent, time, nonce, config_.separator);

    WebRequestOptions options;
    options.method = kWebPost;
    options.byte_body = sealed.body;
    options.cookies = request.cookie_text;
    options.headers = sealed.headers;
    options.timeout = kTimeoutSeconds;
    options.total_time = config_.total_time;
    options.max_body_bytes = config_.max_answer_bytes;
    options.stop = stop_.get_token();
    const WebResponse response = web_request(request.url, options);
    if (response.no_answer != WebResponse::NoAnswer::kNone && config_.no_answer) {
        config_.no_answer(response.no_answer);
    }

    const std::string text =
        open_payload(sealed.user_id, time, nonce, response.body, config_.separator);
    // Reached after a failed request too, so the page's callback is not left waiting.
    if (answer) answer(kAnswerFunction, {request.callback_id, text});
}

}  // namespace zemlo::bridge
