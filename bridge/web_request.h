// web_request: one call that performs a whole HTTP request and returns the response body.
// The signed AJAX proxy and the update check use it.
//
// The header text is completed and normalised as described at complete_header_text and
// normalise_header_names (web_request_text.h), then set line by line. TLS certificates and host
// names are verified; redirects are followed (at most 10, never from https to http) unless
// `no_redirect`; there is no cookie jar and no cache. Connections are reused by later
// requests of the same thread.
//
// Thread: any thread; each call is independent.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zemlo::bridge {

// Methods by number; any other number counts as 0.
enum WebMethod : int {
    kWebGet = 0,
    kWebPost = 1,
    kWebHead = 2,
    kWebPut = 3,
    kWebOptions = 4,
    kWebDelete = 5,
    kWebTrace = 6,
    kWebConnect = 7,
};

struct WebRequestOptions {
    int method = kWebGet;
    // Sent when `byte_body` is empty.
    std::string text_body;
    // Sent as the "Cookie" header, with every "Cookie:" in it removed; nullopt or an empty
    // text: no cookie header.
    std::optional<std::string> cookies;
    // Request header lines (name, colon, value) separated by CRLF.
    std::string headers;
    bool no_redirect = false;
    // Sent instead of `text_body` when not empty.
    std::string byte_body;
    // Proxy server ("host:port"); empty: a direct connection.
    std::string proxy;
    // Seconds for resolving and connecting, and for the longest stall while sending or
    // receiving. -1 keeps the defaults (60 s to connect, 30 s of stall); any other value
    // below 1 means 15 seconds.
    int timeout = -1;
    // With `proxy` and `proxy_user` both given: credentials for the proxy (`proxy_basic` 1,
    // sent at once as "Proxy-Authorization: Basic " + Base64 of user:password, to the proxy
    // only) or for the server (`proxy_basic` 0, sent when the server asks).
    std::string proxy_user;
    std::string proxy_password;
    int proxy_basic = 1;
    // Add missing standard headers (complete_header_text).
    bool complete_headers = true;
    // Rewrite header names in capitalised form (normalise_header_names).
    bool normalise_names = true;
    // Merge the response's cookies into `cookies` for WebResponse::cookies.
    bool merge_cookies = true;
    // The longest time the whole exchange may take, however the bytes trickle; zero: no
    // bound beyond `timeout`'s.
    std::chrono::milliseconds total_time{0};
    // A longer response body fails the request (it is not received further).
    std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
    // A stop requested here ends the exchange at once as a failure, from any thread.
    std::stop_token stop;
};

struct WebResponse {
    // The response body; empty on any failure (a refused request, no connection, time-out).
    std::string body;
    // The final response's header block; empty on failure.
    std::string headers;
    // The HTTP status code; 0 on failure.
    int status = 0;
    // The cookies set by the response (merged with the request's when asked), as
    // "name=value" pairs joined with "; ".
    std::string cookies;
    // Why the request failed, for diagnostics; empty when it did not.
    std::string error;
    // The server gave no answer: kRefused when no connection could be made (refused,
    // unreachable), kTimedOut when connecting or the answer took too long. kNone for an
    // answer, a request refused before it was sent and a stopped exchange.
    enum class NoAnswer { kNone, kRefused, kTimedOut };
    NoAnswer no_answer = NoAnswer::kNone;
};

// Performs the request. A header value, cookie text or URL holding CR, LF or NUL is refused
// (no request is sent), so no caller can inject headers.
WebResponse web_request(std::string_view url, const WebRequestOptions& options = {});

// Ends every web_request in flight, on whatever thread it runs, and makes every later one
// fail at once without sending anything. The exit order calls it, so that no exchange keeps
// the process alive after its exit. Any thread; calling it again changes nothing.
void end_all_web_requests();

}  // namespace zemlo::bridge
