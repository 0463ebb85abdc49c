// One HTTP exchange on libcurl, driven in two steps: up to the final response's headers, then,
// only when asked, through the body. Used by HttpRequest and web_request; not a public API.
//
// Handles come from a pool owned by the calling thread, so connections are reused by the
// requests of one thread (each pooled handle keeps its own connection cache).
//
// Thread: an object is used by one thread at a time; it may be destroyed on another thread,
// whose pool then takes its handles.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

namespace zemlo::bridge::detail {

struct TransferSpec {
    std::string method = "GET";  // upper case
    std::string url;             // absolute http or https URL
    // Request headers in the order they are sent (after the Host header); a value may be
    // empty. Callers have refused CR and LF in names and values.
    std::vector<std::pair<std::string, std::string>> headers;
    // Put between a header's name and its value on the wire.
    std::string header_separator = ": ";
    // Sent with a Content-Length (also 0) when `send_body` is set.
    std::string body;
    bool send_body = false;
    bool follow_redirects = true;
    // Time-outs: resolving and connecting together, and the longest time without any byte
    // moving in either direction.
    long connect_timeout_ms = 60000;
    long stall_timeout_s = 30;
    // The longest time the whole exchange may take, headers and body; 0: no bound.
    long total_timeout_ms = 0;
    // A stop requested on any of these ends the exchange at once as a failure (also while it
    // waits for the network); one requested before the start sends nothing.
    std::vector<std::stop_token> stop_tokens;
    // Empty: a direct connection (no proxy, whatever the environment says).
    std::string proxy;
    std::optional<std::pair<std::string, std::string>> proxy_credentials;   // Basic, sent first
    std::optional<std::pair<std::string, std::string>> server_credentials;  // on a challenge
};

class CurlTransfer {
  public:
    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // False when libcurl could not give handles.
    bool valid() const { return handles_.easy != nullptr; }

    // Abandons any earlier exchange, sends the request and returns once the final response's
    // headers are in, or the exchange ended. True when a response arrived.
    bool start(const TransferSpec& spec);

    // Status code of the final response; 0 before one or after a failed start.
    int status() const { return status_; }
    // The final response's header block as received: status line first, CRLF line ends,
    // ending with the empty line.
    const std::string& header_block() const { return header_block_; }

    // Receives the rest of the body. nullopt when the exchange failed before the body was
    // complete (for example a connection closed early), or when the body grew beyond
    // `max_bytes` (the exchange is then abandoned).
    std::optional<std::string> read_body(std::size_t max_bytes);

    // What went wrong in the last exchange, for diagnostics; empty when nothing did.
    const std::string& error_text() const { return error_text_; }
    // The transfer's result code of the last exchange (CURLE_OK while none has ended).
    CURLcode result() const { return result_; }

    // Ends the exchange in progress, if any.
    void abandon();

    struct Handles {
        CURLM* multi = nullptr;
        CURL* easy = nullptr;
    };

  private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    void drive();
    bool stop_requested() const;

    // Wakes the exchange's wait for the network when a stop is requested; any thread.
    struct Waker {
        CURLM* multi;
        void operator()() const { curl_multi_wakeup(multi); }
    };

    Handles handles_;
    std::vector<std::stop_token> stop_tokens_;
    std::vector<std::unique_ptr<std::stop_callback<Waker>>> wakers_;
    curl_slist* header_list_ = nullptr;
    std::string body_to_send_;
    bool attached_ = false;
    bool done_ = false;
    bool paused_ = false;
    bool body_wanted_ = false;
    bool too_large_ = false;
    CURLcode result_ = CURLE_OK;
    int status_ = 0;
    std::size_t body_limit_ = 0;
    std::string current_block_;
    bool in_block_ = false;
    std::string header_block_;
    std::string body_;
    std::string error_text_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace zemlo::bridge::detail
