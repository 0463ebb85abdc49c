// HttpRequest: a request object for one HTTP exchange at a time, used as create (construct),
// open, set_header / set_cookie, send or send_text, the readers, destroy (destruct).
//
// The request goes out directly (no proxy) with the agent
// "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)"; redirects are followed (at most
// 10, never from https to http); TLS certificates and host names are verified (the rules of
// every HTTP exchange of Zemlo, platform/os/http_exchange_rules.h, which the download engine's
// probes and segments follow too, through a client of their own that keeps its connections
// across requests and tasks: download/http_transfer.h); a connection
// attempt gives up after 60 s and an exchange after 30 s without any byte moving. No cookie
// jar and no cache. Connections are reused by later requests of the same thread.
//
// `send` returns once the response headers are in; the body is only received when
// `response_body` is called, so a caller that finds the headers unsuitable (a full 200 answer
// to a range request, say) never takes the body in. Destroying the object abandons an
// unread body.
//
// Thread: an object is used by one thread at a time and never shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlo::bridge {

namespace detail {
class CurlTransfer;
}

class HttpRequest {
  public:
    static constexpr std::string_view kAgent =
        "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)";

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Prepares a request. A URL that starts (in any letter case) with neither "http://" nor
    // "https://" gets "http://" put in front. The method is upper-cased; an empty one is GET.
    // Bytes outside printable ASCII in the path and query are percent-encoded (UTF-8).
    // False, and nothing changed, when the URL cannot be taken apart or the method is not an
    // HTTP token (so it cannot carry a line break into the request line).
    bool open(std::string_view method, std::string_view url);

    // Adds the header line name + ":" + value, replacing a header of the same name (any
    // letter case). False without an open request, for an empty name or one holding ":",
    // and for a name or value holding CR or LF (no header injection).
    bool set_header(std::string_view name, std::string_view value);

    // Sets the header "Cookie" to `cookie`; an empty text leaves the request without one.
    bool set_cookie(std::string_view cookie);

    // Adds the default headers (when on), each only when the request has no header of that
    // name: "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache", and for a POST or
    // a non-empty body "Content-Type:application/x-www-form-urlencoded". Sends `body` with
    // its Content-Length (a POST or PUT with an empty body sends "Content-Length: 0"; other
    // methods send no length without a body) and waits for the response headers. False
    // when the exchange failed; the readers then give 0 and empty results.
    bool send(std::string_view body);
    bool send_text(std::string_view body) { return send(body); }

    // Numeric status of the response; 0 when there is none.
    int status_code() const { return status_code_; }

    // The raw response header block, status line first, CRLF line ends; empty before a
    // response.
    const std::string& response_headers() const { return response_headers_; }

    // The whole body; received on the first call, the same bytes on later calls. Empty
    // without a response, when Content-Length is 0, when the connection failed before the
    // body was complete (a truncated body is never handed out), and when the body would
    // exceed `max_bytes`.
    std::string response_body(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

    // The URL last opened, after the scheme default; 1 for http, 2 for https, 0 before.
    const std::string& url() const { return url_; }
    int scheme() const { return scheme_; }

    // The value of the first "Content-Length" response header; -1 when the response has
    // none; 0 before a response.
    std::int64_t content_length() const { return content_length_; }

    void set_add_default_headers(bool on) { add_default_headers_ = on; }

    // Why the last exchange failed, for diagnostics; empty when it did not.
    std::string error_text() const;

  private:
    std::unique_ptr<detail::CurlTransfer> transfer_;
    bool add_default_headers_ = true;
    bool opened_ = false;
    bool is_post_ = false;
    std::string method_;
    std::string url_;
    std::string wire_url_;
    int scheme_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    bool sent_ = false;
    int status_code_ = 0;
    std::string response_headers_;
    std::int64_t content_length_ = 0;
    std::optional<std::string> body_;
};

}  // namespace zemlo::bridge
