// The signed AJAX proxy: the page's `ajax` command makes the client send the request to the
// service with its own user agent, a time header and a sealed body, open the sealed answer
// and hand it back through `ajax.pc_callback` to the page that asked (page_answer.h): never to
// another browser's page or to a document that came after it.
//
// Thread: proxy_ajax is called on the UI thread and returns at once; each request runs on a
// worker thread with a private copy of the request (nothing is shared between requests). At
// most kMaxWorkers exchanges run at a time; later requests wait in a queue. The destructor
// ends the exchanges in flight and waits for their workers, so it returns promptly however
// slowly a service answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "bridge/page_answer.h"
#include "bridge/sealed_payload.h"
#include "bridge/web_request.h"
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

// The page function that takes the answer.
inline constexpr char kAnswerFunction[] = "ajax.pc_callback";

// "ajax.pc_callback('<callback id>','<answer>')", both as escaped literals.
std::string pc_callback_script(std::string_view callback_id, std::string_view answer);

struct AjaxProxyConfig {
    std::string service_base_url;  // ends in "/"
    std::string user_agent;
    SealSeparator separator{};
    // The request time: seconds from 1970-01-01 08:00:00 of the local clock. Any thread.
    std::function<std::int64_t()> request_seconds;
    // The longest a whole exchange may take, however slowly the answer trickles in.
    std::chrono::milliseconds total_time{60000};
    // A longer sealed answer is not received further: the page gets an empty answer.
    std::size_t max_answer_bytes = 32 * 1024 * 1024;
    // Creates the worker threads; empty: std::thread.
    WorkerThreads::Launcher launch_thread{};
    // Told, on the worker, of each request the service did not answer (no connection, or
    // no answer in time); the page gets its empty answer as before. Empty: nobody.
    std::function<void(WebResponse::NoAnswer)> no_answer{};
};

class AjaxProxy {
  public:
    static constexpr std::size_t kMaxWorkers = 8;
    // Requests waiting for a worker beyond this are answered at once with an empty answer.
    static constexpr std::size_t kMaxWaiting = 1024;

    explicit AjaxProxy(AjaxProxyConfig config);
    ~AjaxProxy();
    AjaxProxy(const AjaxProxy&) = delete;
    AjaxProxy& operator=(const AjaxProxy&) = delete;

    // `proxy_ajax`: hands the request to a worker and returns; the callback goes to
    // `answer`. A request no worker can take (no thread can be created, too many wait) gets
    // its callback with an empty answer at once, on the calling thread.
    void proxy_ajax(std::string_view payload, const PageAnswer& answer);

    // One whole exchange: seal, POST (30 s time-out, `total_time` in all), open, call back
    // on `answer`. Runs on a worker.
    void exchange(const AjaxRequest& request, const PageAnswer& answer);

  private:
    AjaxProxyConfig config_;
    // Requested by the destructor: ends the exchanges in flight.
    std::stop_source stop_;
    // Declared last: its destructor waits for the workers, which use the members above.
    WorkerThreads workers_;
};

}  // namespace zemlo::bridge
