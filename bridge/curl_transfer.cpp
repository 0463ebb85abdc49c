/*
 * Runs one HTTP exchange by stepping a libcurl multi handle that holds a single easy handle. start
 * sets the options, attaches the easy handle and calls drive, which loops until the exchange ends
 * or on_body pauses it at the first body bytes. read_body then sets body_wanted_, lifts the pause
 * and drives on to the end, so it needs a start before it. The callbacks run inside those libcurl
 * calls and report to drive through the object's flags.
 */
#include "bridge/curl_transfer.h"

#include "platform/os/http_exchange_rules.h"

#include <cstring>

namespace zemlo::bridge::detail {
namespace {

// Idle handles a thread keeps for its next requests.
constexpr std::size_t kMaxIdleHandles = 4;
// A response header block longer than this ends the exchange as a failure.
constexpr std::size_t kMaxHeaderBlock = 1024 * 1024;

// The initialiser of a function-local static runs once, and threads arriving meanwhile wait for
// it, so no handle is made before libcurl's global set-up is complete.
void global_init() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// The handles a thread has finished with, reused by its next request so that a connection to
// the same host and port stays open between requests.
class HandlePool {
  public:
    ~HandlePool() {
        for (const auto& h : idle_) destroy(h);
    }

    // The two handles stay together as a pair because connections opened through a multi handle
    // are cached in it. If either cannot be made, the other is freed and the caller gets two
    // nulls, which valid() reports.
    CurlTransfer::Handles take() {
        if (!idle_.empty()) {
            const auto h = idle_.back();
            idle_.pop_back();
            return h;
        }
        global_init();
        CurlTransfer::Handles h{curl_multi_init(), curl_easy_init()};
        if (!h.multi || !h.easy) {
            destroy(h);
            return {};
        }
        return h;
    }

    void give(const CurlTransfer::Handles& h) {
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(h);
        } else {
            destroy(h);
        }
    }

  private:
    // The easy handle goes first; libcurl expects the multi handle to be cleaned up last.
    static void destroy(const CurlTransfer::Handles& h) {
        if (h.easy) curl_easy_cleanup(h.easy);
        if (h.multi) curl_multi_cleanup(h.multi);
    }

    std::vector<CurlTransfer::Handles> idle_;
};

thread_local HandlePool handle_pool;

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers, const char* name) {
    for (const auto& [n, v] : headers) {
        if (strcasecmp(n.c_str(), name) == 0) return true;
    }
    return false;
}

}  // namespace

CurlTransfer::CurlTransfer() : handles_(handle_pool.take()) {}

CurlTransfer::~CurlTransfer() {
    // Detaches the easy handle and removes the wakers before the pair goes back to the pool, where
    // another exchange may take it.
    abandon();
    if (handles_.easy) {
        // Drops the callbacks into this object; the connection cache stays.
        curl_easy_reset(handles_.easy);
        handle_pool.give(handles_);
    }
}

// Leaves status_, result_ and error_text_ alone, so they can still be read after read_body has
// abandoned a failed exchange. A repeated call finds nothing left to do.
void CurlTransfer::abandon() {
    // Waits for a waker running on another thread; none runs after this.
    wakers_.clear();
    stop_tokens_.clear();
    if (attached_) {
        curl_multi_remove_handle(handles_.multi, handles_.easy);
        attached_ = false;
    }
    // Freed only after the easy handle is detached, because libcurl uses the list in place and
    // does not copy it.
    if (header_list_) {
        curl_slist_free_all(header_list_);
        header_list_ = nullptr;
    }
}

bool CurlTransfer::start(const TransferSpec& spec) {
    abandon();
    done_ = false;
    paused_ = false;
    body_wanted_ = false;
    too_large_ = false;
    result_ = CURLE_OK;
    status_ = 0;
    body_limit_ = 0;
    current_block_.clear();
    in_block_ = false;
    header_block_.clear();
    body_.clear();
    error_text_.clear();
    error_buffer_[0] = '\0';
    if (!valid()) {
        error_text_ = "no HTTP handle";
        return false;
    }
    stop_tokens_ = spec.stop_tokens;
    if (stop_requested()) {
        error_text_ = "stopped";
        stop_tokens_.clear();
        return false;
    }

    CURL* e = handles_.easy;
    // Without the reset a second start on this object would inherit options of the first, such as
    // NOBODY or a custom method.
    curl_easy_reset(e);
    os::HttpExchangeRules rules;
    rules.follow_redirects = spec.follow_redirects;
    rules.connect_timeout_ms = spec.connect_timeout_ms;
    rules.total_timeout_ms = spec.total_timeout_ms;
    rules.stall_seconds = spec.stall_timeout_s;
    rules.proxy = spec.proxy;
    os::apply_http_exchange_rules(e, spec.url, rules);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps a proxy's reply to CONNECT away from on_header, where its "HTTP/" line would open a
    // block like that of a real response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (spec.proxy_credentials) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, spec.proxy_credentials->first.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, spec.proxy_credentials->second.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (spec.server_credentials) {
        curl_easy_setopt(e, CURLOPT_USERNAME, spec.server_credentials->first.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, spec.server_credentials->second.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);

    // The request headers, exactly as given; libcurl's own defaults (Accept, Expect and the
    // form Content-Type) are suppressed unless given.
    for (const auto& [name, value] : spec.headers) {
        // libcurl reads "Name:" as an order to leave the header out, while "Name;" sends it with
        // an empty value.
        const std::string line = value.empty() ? name + ";" : name + spec.header_separator + value;
        header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    if (!has_header(spec.headers, "Accept"))
        header_list_ = curl_slist_append(header_list_, "Accept:");
    if (!has_header(spec.headers, "Expect"))
        header_list_ = curl_slist_append(header_list_, "Expect:");
    if (spec.send_body && !has_header(spec.headers, "Content-Type")) {
        header_list_ = curl_slist_append(header_list_, "Content-Type:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

    if (spec.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (spec.send_body) {
        // Kept in a member because POSTFIELDS stores only the pointer: the bytes must stay put
        // until the exchange ends. The explicit size lets the body hold zero bytes.
        body_to_send_ = spec.body;
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body_to_send_.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_to_send_.data());
        // CUSTOMREQUEST changes only the method word; the request is still built and sent as a
        // POST.
        if (spec.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (spec.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
    }

    if (curl_multi_add_handle(handles_.multi, e) != CURLM_OK) {
        error_text_ = "cannot start the request";
        return false;
    }
    attached_ = true;
    // A stop requested since the check above runs its waker right here, in the constructor, and
    // drive looks at the tokens before its first step, so no request is missed.
    for (const std::stop_token& token : stop_tokens_) {
        wakers_.push_back(
            std::make_unique<std::stop_callback<Waker>>(token, Waker{handles_.multi}));
    }
    drive();
    // Here the exchange has either ended, as a reply without a body does at once, or is paused at
    // its body. Only an ended one has a result to judge; a paused one goes on to the status code.
    if (done_ && result_ != CURLE_OK) {
        header_block_.clear();
        return false;
    }
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    return status_ > 0;
}

std::optional<std::string> CurlTransfer::read_body(std::size_t max_bytes) {
    if (!attached_) return std::nullopt;
    if (!done_) {
        // Set before the pause is lifted: curl_easy_pause may call on_body at once, which would
        // pause again if the body were not yet wanted.
        body_wanted_ = true;
        body_limit_ = max_bytes;
        if (paused_) {
            paused_ = false;
            // Unpausing delivers the held data at once; a failure there ends the exchange.
            const CURLcode rc = curl_easy_pause(handles_.easy, CURLPAUSE_CONT);
            if (rc != CURLE_OK) {
                done_ = true;
                result_ = rc;
            }
        }
        drive();
    }
    if (result_ != CURLE_OK) {
        abandon();
        return std::nullopt;
    }
    return std::move(body_);
}

bool CurlTransfer::stop_requested() const {
    for (const std::stop_token& token : stop_tokens_) {
        if (token.stop_requested()) return true;
    }
    return false;
}

void CurlTransfer::drive() {
    while (!done_ && !(paused_ && !body_wanted_)) {
        if (stop_requested()) {
            done_ = true;
            result_ = CURLE_ABORTED_BY_CALLBACK;
            error_text_ = "stopped";
            break;
        }
        int running = 0;
        if (curl_multi_perform(handles_.multi, &running) != CURLM_OK) {
            done_ = true;
            result_ = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(handles_.multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        // Looked at again because the step above may have paused or ended the exchange; polling
        // then would wait up to a second for nothing.
        if (done_ || (paused_ && !body_wanted_)) break;
        // Returns early when a stop request wakes it.
        curl_multi_poll(handles_.multi, nullptr, 0, 1000, nullptr);
    }
    // The most specific cause wins. "stopped" is already set and stays, and the size limit goes
    // before libcurl's own message, which would only tell of a failed write.
    if (done_ && result_ != CURLE_OK && error_text_.empty()) {
        if (too_large_) {
            error_text_ = "response body larger than allowed";
        } else if (error_buffer_[0] != '\0') {
            error_text_ = error_buffer_;
        } else {
            error_text_ = curl_easy_strerror(result_);
        }
    }
}

// Keeps the last complete block: after a 100 and then a 200 response, the block of the 200 has
// replaced the other. Returning 0 for a line that has bytes makes libcurl fail the transfer.
std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (an interim or redirect response came before).
        t->current_block_.assign(line);
        t->in_block_ = true;
    } else if (t->in_block_) {
        t->current_block_.append(line);
        if (line == "\r\n" || line == "\n") {
            t->in_block_ = false;
            t->header_block_ = t->current_block_;
        }
    }
    // Lines after the block (trailers) are not part of it.
    return t->current_block_.size() > kMaxHeaderBlock ? 0 : n;
}

std::size_t CurlTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    if (!t->body_wanted_) {
        // The headers are complete: hold the body until someone asks for it.
        t->paused_ = true;
        // libcurl keeps this chunk and delivers it again after the pause, so nothing is appended
        // here.
        return CURL_WRITEFUNC_PAUSE;
    }
    // body_ never exceeds the limit, so the subtraction cannot wrap, whereas adding n to the size
    // could. With a limit of 10 and 7 bytes held, a chunk of 4 is refused, since 4 > 3.
    if (n > t->body_limit_ - t->body_.size()) {
        t->too_large_ = true;
        return 0;
    }
    t->body_.append(data, n);
    return n;
}

}  // namespace zemlo::bridge::detail
