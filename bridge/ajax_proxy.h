// The signed AJAX proxy: the page's `ajax` command makes the client send the request to the
// service with its own user agent, a time header and a sealed body, open the sealed answer
// and hand it back to the page through `ajax.pc_callback`.
//
// Thread: proxy_ajax is called on the UI thread and returns at once; each request runs on a
// worker thread of its own with a private copy of the request (nothing is shared between
// requests, so any number may be in flight). The destructor waits for the workers in flight
// (each is bounded by the 30-second request time-out).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/page_script_runner.h"
#include "bridge/sealed_payload.h"
#include "bridge/worker_threads.h"

namespace zemlo::bridge {

// One request as the page asked for it.
struct AjaxRequest {
    std::string url;          // service base URL + path (one leading "/" dropped)
    std::string callback_id;  // field 1
    std::string body;         // field 3; empty for "null"
    std::string cookie_text;  // field 4
};

// Splits the raw `ajax` payload at "||" (missing fields count as empty).
AjaxRequest parse_ajax_payload(std::string_view payload, std::string_view service_base_url);

// The "user_id" cookie of `cookie_text`: blanks (ASCII and full-width spaces) removed, split
// at ";" into pairs, each split at "="; the second part of the first pair named exactly
// "user_id"; empty when there is none.
std::string user_id_from_cookie(std::string_view cookie_text);

// What goes over the wire for one request.
struct SealedAjaxExchange {
    std::string user_id;
    std::string body;     // the nonce, then the sealed request body when there is one
    std::string headers;  // "User-agent:" + user agent, CRLF, "x-time:" + time
};
SealedAjaxExchange seal_ajax_request(const AjaxRequest& request, std::string_view user_agent,
                                     std::int64_t time, std::string_view nonce,
                                     const SealSeparator& separator);

// "ajax.pc_callback('<callback id>','<answer>')", both as escaped literals.
std::string pc_callback_script(std::string_view callback_id, std::string_view answer);

struct AjaxProxyConfig {
    std::string service_base_url;  // ends in "/"
    std::string user_agent;
    SealSeparator separator{};
    // The request time: seconds from 1970-01-01 08:00:00 of the local clock. Any thread.
    std::function<std::int64_t()> request_seconds;
};

class AjaxProxy {
  public:
    AjaxProxy(AjaxProxyConfig config, PageScriptRunner& page);
    AjaxProxy(const AjaxProxy&) = delete;
    AjaxProxy& operator=(const AjaxProxy&) = delete;

    // `proxy_ajax`: hands the request to a new worker and returns.
    void proxy_ajax(std::string_view payload);

    // One whole exchange: seal, POST (30 s time-out), open, call back. Runs on a worker.
    void exchange(const AjaxRequest& request);

  private:
    AjaxProxyConfig config_;
    PageScriptRunner& page_;
    // Declared last: its destructor waits for the workers, which use the members above.
    WorkerThreads workers_;
};

}  // namespace zemlo::bridge
