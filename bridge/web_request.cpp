/*
 * Checks the caller's options, translates them into a TransferSpec and runs it through one
 * CurlTransfer. Whatever fails on the way returns early with `error` set and the body, headers and
 * status still at their defaults. The only state calls share is one stop source, which ends them
 * all together.
 */
#include "bridge/web_request.h"

#include "bridge/curl_transfer.h"
#include "bridge/http_text.h"
#include "bridge/web_request_text.h"
#include "platform/os/web_origin.h"

namespace zemlo::bridge {
namespace {

// A failed exchange's result as the caller sees it: was the server reached at all?
WebResponse::NoAnswer no_answer_of(CURLcode result) {
    // A host name that does not resolve counts as refused too. Other failures, such as a rejected
    // certificate or a stop, stay kNone and are told only by the error text.
    switch (result) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            return WebResponse::NoAnswer::kRefused;
        case CURLE_OPERATION_TIMEDOUT:
            return WebResponse::NoAnswer::kTimedOut;
        default:
            return WebResponse::NoAnswer::kNone;
    }
}

// Requested once, by end_all_web_requests; every exchange listens to it.
std::stop_source& end_of_all_requests() {
    // Never replaced once stopped, so a request begun later receives a token that is already
    // stopped.
    static std::stop_source source;
    return source;
}

}  // namespace

void end_all_web_requests() { end_of_all_requests().request_stop(); }

WebResponse web_request(std::string_view url, const WebRequestOptions& options) {
    WebResponse response;
    if (!os::has_http_scheme(url) || !os::valid_authority(url) || !valid_header_value(url)) {
        response.error = "refused: not an http or https URL";
        return response;
    }

    detail::TransferSpec spec;
    spec.url = percent_encode_target(url);
    spec.method = std::string(web_method_name(options.method));
    // Without a value the spec keeps its own defaults. Otherwise one figure sets both limits: 20
    // seconds becomes 20000 ms to connect and 20 s of stall.
    if (const auto ms = web_timeout_ms(options.timeout)) {
        spec.connect_timeout_ms = *ms;
        spec.stall_timeout_s = *ms / 1000;
    }
    spec.total_timeout_ms = static_cast<long>(options.total_time.count());
    spec.stop_tokens = {end_of_all_requests().get_token(), options.stop};
    spec.proxy = options.proxy;
    spec.follow_redirects = !options.no_redirect;

    std::string headers = options.headers;
    // Completing comes before normalising, so the added names are rewritten as well.
    if (options.complete_headers) headers = complete_header_text(headers, url, options.method);
    if (options.normalise_names) headers = normalise_header_names(headers);

    // Credentials are ignored without a proxy, even those meant for the server, and for a
    // `proxy_basic` other than 0 or 1.
    if (!options.proxy.empty() && !options.proxy_user.empty()) {
        auto credentials = std::make_pair(options.proxy_user, options.proxy_password);
        if (options.proxy_basic == 1) {
            spec.proxy_credentials = std::move(credentials);
        } else if (options.proxy_basic == 0) {
            spec.server_credentials = std::move(credentials);
        }
    }

    HeaderList list;
    if (options.cookies) {
        if (!valid_header_value(*options.cookies)) {
            response.error = "refused: cookie text holds a line break";
            return response;
        }
        const std::string cookie = without_cookie_prefix(*options.cookies);
        if (!cookie.empty()) put_header(list, "Cookie", cookie);
    }
    const auto lines = header_lines(headers);
    if (!lines) {
        response.error = "refused: header text holds a line break or an empty name";
        return response;
    }
    for (const auto& [name, value] : *lines) put_header(list, name, value);
    spec.headers = std::move(list);

    spec.body = options.byte_body.empty() ? options.text_body : options.byte_body;
    // POST and PUT announce a body even when it is empty; other methods do so only when there are
    // bytes to send.
    spec.send_body = !spec.body.empty() || spec.method == "POST" || spec.method == "PUT";

    detail::CurlTransfer transfer;
    if (!transfer.start(spec)) {
        response.error = transfer.error_text();
        response.no_answer = no_answer_of(transfer.result());
        return response;
    }
    auto body = transfer.read_body(options.max_body_bytes);
    // A null result is a failure, while an empty body is a valid answer. Headers and status are
    // copied only afterwards, so a transfer that breaks off midway still reports status 0.
    if (!body) {
        response.error = transfer.error_text();
        response.no_answer = no_answer_of(transfer.result());
        return response;
    }
    response.body = std::move(*body);
    response.headers = transfer.header_block();
    response.status = transfer.status();
    // Stripped the same way as the header that was sent, so merging starts from the same pairs.
    const std::string sent_cookies =
        options.cookies ? without_cookie_prefix(*options.cookies) : std::string();
    response.cookies = response_cookies(sent_cookies, response.headers, options.merge_cookies);
    return response;
}

}  // namespace zemlo::bridge
