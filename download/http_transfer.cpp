/*
 * Runs single HTTP exchanges on a connection's libcurl handle: one kind keeps only the response
 * headers, the other streams a body to a sink in pieces. Both go through the same option setup and
 * then block in curl_easy_perform, which calls back with header lines, body blocks and progress
 * ticks. The header collector feeds a check that must pass before body bytes are copied into the
 * connection's piece buffer and handed on. A callback that refuses to go on records its reason and
 * returns a short count, so after the transfer that reason is read before libcurl's own code. The
 * buffer is still partly or wholly full when a sound body ends, and its last piece is handed on
 * only then.
 */
#include "download/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "download/http_connection.h"
#include "download/http_task.h"
#include "download/transfer_rate_limit.h"
#include "platform/os/ascii_text.h"
#include "platform/os/http_exchange_rules.h"

namespace zemlo::download {
namespace {

constexpr const char* kAgent = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)";
constexpr long kReceiveBuffer = 256 * 1024;
// A discarded body up to this size is read to its end, which lets libcurl reuse the connection; a
// longer one is cut off.
constexpr std::size_t kDroppedBodyLimit = 64 * 1024;

std::string with_scheme(const std::string& url) {
    if (os::starts_with_caseless(url, "http://") || os::starts_with_caseless(url, "https://"))
        return url;
    return "http://" + url;
}

// Accepts a whole non-negative decimal number with blanks around it. "12a", an empty text, "-5"
// and a number beyond 64 bits give false. `value` may have changed even then ("-5" stores -5
// first), so callers must not use it after false.
bool parse_int64(std::string_view text, std::int64_t& value) {
    text = os::trim_blanks(text);
    if (text.empty()) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && value >= 0;
}

// Collects the header fields of the final response; a status line starts a new response
// (redirects and interim answers come first).
struct HeaderCollector {
    HttpResponseHeaders headers;
    // Set by the first status line; tells a server that answered from a connection that failed
    // before any response.
    bool any = false;

    void line(std::string_view raw) {
        if (os::starts_with_caseless(raw, "HTTP/")) {
            // Because `keep` holds on to the first value, a redirect's Content-Length or ETag
            // would otherwise hide the one of the final response.
            headers = HttpResponseHeaders{};
            any = true;
            const std::size_t space = raw.find(' ');
            if (space != std::string_view::npos) {
                int status = 0;
                // For "HTTP/1.1 206 Partial Content" the first space is at index 8 and the three
                // characters after it give 206. A text that is not a number leaves 0, which the
                // checks treat as neither 200 nor 206.
                const std::string_view code = raw.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), status);
                headers.status = status;
            }
        }
        // The raw line is kept with its line ending, since the digest is later looked up in the
        // whole block.
        headers.block.append(raw);
        const std::size_t colon = raw.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = os::trim_blanks(raw.substr(0, colon));
        const std::string value(os::trim_blanks(raw.substr(colon + 1)));
        // The first non-empty value of a repeated field wins; later ones remain visible only in
        // `block`.
        auto keep = [&](std::string& field) {
            if (field.empty()) field = value;
        };
        if (os::equals_caseless(name, "Content-Length")) keep(headers.content_length);
        if (os::equals_caseless(name, "Content-Range")) keep(headers.content_range);
        if (os::equals_caseless(name, "Content-Encoding")) keep(headers.content_encoding);
        if (os::equals_caseless(name, "Transfer-Encoding")) keep(headers.transfer_encoding);
        if (os::equals_caseless(name, "ETag")) keep(headers.etag);
        if (os::equals_caseless(name, "Last-Modified")) keep(headers.last_modified);
        if (os::equals_caseless(name, "Retry-After")) keep(headers.retry_after);
    }
};

// libcurl ends the transfer when this returns less than it was given, so the full count is
// returned even for lines the collector does not use.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    static_cast<HeaderCollector*>(user)->line(std::string_view(data, size * count));
    return size * count;
}

struct AbortState {
    const HttpAbortCheck* check = nullptr;
    // Remembers that the abort check ended the transfer, so the result is a stop and not a network
    // or server fault.
    bool aborted = false;
};

// libcurl calls this during the transfer and also while no data arrives, so a stop request takes
// effect on a stalled connection too. A nonzero return ends the transfer; a null pointer or an
// empty check means it cannot be stopped this way.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<AbortState*>(user);
    if (state->check && *state->check && (*state->check)()) {
        state->aborted = true;
        return 1;
    }
    return 0;
}

// Owns the request header list of one exchange.
struct HeaderList {
    // libcurl uses this list without copying it, so the owner must outlive curl_easy_perform; both
    // exchange functions keep it as a local for that reason.
    curl_slist* list = nullptr;
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
    ~HeaderList() { curl_slist_free_all(list); }
};

// Sets the options every exchange shares.
void set_common(HttpConnection& connection, const std::string& url, const std::string& cookie,
                const std::string& if_range, HeaderList& headers, HeaderCollector& collector,
                AbortState& abort_state, const HttpTransferLimits& limits) {
    // The reset below wipes the options of the previous exchange, so it has to come before every
    // other setting. Callers add the method, range and body callback after this function returns,
    // for the same reason.
    CURL* easy = connection.easy();
    // The reset keeps the handle's live connections, TLS sessions and share.
    curl_easy_reset(easy);
    const std::string full = with_scheme(url);
    connection.set_origin(http_origin(full));
    connection.prepare_exchange();
    os::HttpExchangeRules rules;
    rules.connect_timeout_ms = limits.connect_timeout_seconds * 1000;
    rules.stall_seconds = limits.low_speed_seconds;
    rules.user_agent = kAgent;
    os::apply_http_exchange_rules(easy, full, rules);
    // Under a speed limit the blocks are smaller, so the waits between them are short.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                     limits.rate ? limits.rate->receive_buffer(kReceiveBuffer) : kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    headers.add("Accept: */*");
    headers.add("Accept-Language: zh-cn");
    headers.add("Cache-Control: no-cache");
    // Offsets and lengths are counted in the file's own bytes, so a compressed body would not fit
    // them; the header check refuses a response encoded in spite of this.
    headers.add("Accept-Encoding: identity");
    // A line break inside the value would end this header and start another, so such a value is
    // left out and the request goes without it. The same holds for If-Range.
    if (!cookie.empty() && !has_line_break(cookie)) headers.add("Cookie: " + cookie);
    if (!if_range.empty() && !has_line_break(if_range)) headers.add("If-Range: " + if_range);
    // Taken only after the last `add`, because the first append changes the list head from null.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
    // libcurl has progress calls switched off by default; without this line the abort check would
    // not run from on_progress.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &abort_state);
}

size_t drop_body(char*, size_t size, size_t count, void* user) {
    auto* dropped = static_cast<std::size_t*>(user);
    *dropped += size * count;
    // Exactly 65536 bytes still pass; the next one makes this return 0, which libcurl reports as
    // CURLE_WRITE_ERROR. http_header_exchange counts that as success once a status line has
    // arrived.
    return *dropped > kDroppedBodyLimit ? 0 : size * count;
}

// Whether a response carries the validator the download started with. An answer without a
// validator of that kind cannot be compared and is taken as the same.
bool same_validator(const std::string& validator, const HttpResponseHeaders& h) {
    if (validator.empty()) return true;
    // A leading quote or "W/" marks the stored validator as an ETag; anything else is compared
    // with Last-Modified. The comparison is exact, byte for byte.
    const bool is_etag = validator.front() == '"' || os::starts_with_caseless(validator, "W/");
    const std::string& theirs = is_etag ? h.etag : h.last_modified;
    return theirs.empty() || theirs == validator;
}

// The state of one body exchange while libcurl runs it.
struct BodyExchange {
    const HttpBodyRequest* request = nullptr;
    const HttpPieceSink* sink = nullptr;
    TransferRateLimit* rate = nullptr;
    const HttpAbortCheck* abort = nullptr;
    HeaderCollector collector;
    // Borrowed from the connection; its size decides how many bytes one full piece has.
    std::vector<char>* piece = nullptr;
    std::int64_t base = 0;       // file offset of body byte 0
    std::int64_t expected = -1;  // body bytes expected; -1 unknown
    // Counts every accepted body byte, including skipped ones that do not reach the sink, so it
    // can be compared with `expected`.
    std::int64_t received = 0;
    std::size_t fill = 0;           // bytes in the piece buffer
    std::int64_t piece_offset = 0;  // file offset of the piece buffer's first byte
    bool checked = false;
    bool failed = false;
    HttpBodyOutcome verdict = HttpBodyOutcome::ServerFault;

    void fail(HttpBodyOutcome outcome) {
        failed = true;
        verdict = outcome;
    }

    // Checks the response headers once, before the first body byte is handed on.
    bool check() {
        // Set before the tests so they run once per exchange, whether the first body block or the
        // end of the transfer triggers them. The first_answer hook depends on this, as it is
        // called from here.
        checked = true;
        const HttpResponseHeaders& h = collector.headers;
        const HttpBodyRequest& r = *request;
        if (!h.content_encoding.empty() && !os::equals_caseless(h.content_encoding, "identity")) {
            fail(HttpBodyOutcome::ServerFault);
            return false;
        }
        // With a chunked body Content-Length is ignored and `length` stays -1, the mark for
        // unknown. A Content-Length that is present but malformed fails the exchange instead of
        // counting as unknown.
        const bool chunked =
            !h.transfer_encoding.empty() && !os::equals_caseless(h.transfer_encoding, "identity");
        std::int64_t length = -1;
        if (!chunked && !h.content_length.empty() && !parse_int64(h.content_length, length)) {
            fail(HttpBodyOutcome::ServerFault);
            return false;
        }
        if (r.first_answer) return check_first(h, length);
        if (r.ranged) {
            // Both ends are inclusive: 131072 to 262143 is 131072 bytes.
            const std::int64_t wanted = r.last - r.first + 1;
            if (h.status == 206) {
                std::int64_t first = 0, last = 0, total = 0;
                if (!parse_content_range(h.content_range, first, last, total) || first != r.first ||
                    last != r.last) {
                    fail(HttpBodyOutcome::ServerFault);
                    return false;
                }
                if ((r.total >= 0 && total != r.total) || !same_validator(r.validator, h)) {
                    // Another size or validator: the resource is not the one the download
                    // began with (a server that ignores If-Range sends the new one's bytes).
                    fail(HttpBodyOutcome::Changed);
                    return false;
                }
                if (length >= 0 && length != wanted) {
                    fail(HttpBodyOutcome::BodyFault);
                    return false;
                }
                // A missing length is tolerated for a range of up to one segment. With
                // length_required, a range of 262144 bytes ends as NoLength, while one of 131072
                // goes on.
                if (length < 0 && r.length_required && wanted > kHttpSegmentSize) {
                    fail(HttpBodyOutcome::NoLength);
                    return false;
                }
                return true;
            }
            if (h.status == 200) {
                // The whole resource: right only when the whole resource was asked for.
                const bool whole_asked = r.first == 0 && r.total >= 0 && r.last == r.total - 1;
                const bool same = same_validator(r.validator, h);
                if (whole_asked && same && (length < 0 || length == r.total)) return true;
                // True when the server itself named the validator we hold, not merely left it out.
                // The resource is then unchanged, and the 200 means that the range was not
                // honoured.
                const bool same_named = !r.validator.empty() && same &&
                                        (h.etag == r.validator || h.last_modified == r.validator);
                // The order matters: a differing validator means another resource, a matching one
                // means If-Range was not honoured, and with nothing to compare it is an ordinary
                // server fault.
                fail(!r.validator.empty() && !same ? HttpBodyOutcome::Changed
                     : same_named                  ? HttpBodyOutcome::IfRangeIgnored
                                                   : HttpBodyOutcome::ServerFault);
                return false;
            }
            fail(HttpBodyOutcome::ServerFault);
            return false;
        }
        if (h.status != 200) {
            fail(HttpBodyOutcome::ServerFault);
            return false;
        }
        if (!same_validator(r.validator, h) || (r.total >= 0 && length >= 0 && length != r.total)) {
            fail(HttpBodyOutcome::Changed);
            return false;
        }
        return true;
    }

    // The first answer of a run: learns the size and whether byte ranges work, lets the hook
    // decide, then sets where the body goes.
    bool check_first(const HttpResponseHeaders& h, std::int64_t length) {
        const HttpBodyRequest& r = *request;
        HttpFirstAnswer answer;
        answer.status = h.status;
        // Only an ETag that starts with a quote is taken; a weak one such as W/"x" falls back to
        // Last-Modified, which may be empty.
        answer.validator = h.etag.empty() || h.etag.front() != '"' ? h.last_modified : h.etag;
        answer.digest = sha256_from_headers(h.block);
        if (h.status == 206) {
            std::int64_t first = 0, last = 0, total = 0;
            // The range must start where asked but may end early at the end of the file. Asked for
            // 0 to 1048575, a 300000-byte file may answer 0-299999/300000, since 299999 is total -
            // 1; any other early end is refused.
            if (!parse_content_range(h.content_range, first, last, total) || first != r.first ||
                (last != r.last && last != total - 1) || last > r.last) {
                fail(HttpBodyOutcome::ServerFault);
                return false;
            }
            const std::int64_t wanted = last - first + 1;
            if (length >= 0 && length != wanted) {
                fail(HttpBodyOutcome::BodyFault);
                return false;
            }
            if (length < 0 && r.length_required && wanted > kHttpSegmentSize) {
                fail(HttpBodyOutcome::NoLength);
                return false;
            }
            answer.ranges = true;
            answer.total = total;
            answer.first = first;
            // The hook runs before a single byte reaches the sink, and its false ends the exchange
            // as Stopped.
            if (!r.first_answer(answer)) {
                fail(HttpBodyOutcome::Stopped);
                return false;
            }
            // Replaces the values set from the request, because the answer may be shorter: in the
            // 300000-byte case `expected` drops from 1048576 to 300000.
            base = first;
            piece_offset = first;
            expected = wanted;
            return true;
        }
        if (h.status == 200) {
            // -1 when the server gave no usable length; `expected` then stays unknown too, and the
            // end of the transfer marks the end of the body.
            answer.total = length;
            answer.first = 0;
            if (!r.first_answer(answer)) {
                fail(HttpBodyOutcome::Stopped);
                return false;
            }
            // A 200 carries the resource from its first byte, even when the request asked for a
            // later range.
            base = 0;
            piece_offset = 0;
            expected = length;
            return true;
        }
        fail(HttpBodyOutcome::ServerFault);
        return false;
    }

    // Hands on the piece in the buffer. False when the exchange must end.
    bool hand_on(bool final_piece) {
        // The span points into the reused piece buffer, so its contents last only until the next
        // block is copied in.
        const PieceAction action =
            (*sink)(piece_offset, std::span<const char>(piece->data(), fill));
        piece_offset += static_cast<std::int64_t>(fill);
        fill = 0;
        if (action == PieceAction::WriteFailed) {
            fail(HttpBodyOutcome::WriteFault);
            return false;
        }
        // A stop asked for at the final piece changes nothing, as the body is already whole; the
        // exchange still ends as Complete.
        if (action == PieceAction::Stop && !final_piece) {
            fail(HttpBodyOutcome::Stopped);
            return false;
        }
        return true;
    }

    bool body(const char* data, std::size_t size) {
        if (!checked && !check()) return false;
        const auto n = static_cast<std::int64_t>(size);
        // The block that would pass the expected size is refused as a whole: with 100 expected and
        // 90 received, none of a 20-byte block is copied.
        if (expected >= 0 && received + n > expected) {
            fail(HttpBodyOutcome::BodyFault);
            return false;
        }
        // Bytes before `skip` were written by an earlier attempt.
        std::int64_t skip = 0;
        // With `skip` at 1000 and blocks of 600 bytes, the first block is dropped whole and the
        // second loses 400, so 200 bytes are kept. They belong at file offset 1000, where
        // piece_offset started.
        if (!request->ranged && received < request->skip) {
            skip = std::min<std::int64_t>(n, request->skip - received);
        }
        received += n;
        data += skip;
        size -= static_cast<std::size_t>(skip);
        const std::int64_t end = expected >= 0 ? base + expected : -1;
        while (size > 0) {
            // A block may fill the buffer several times or only in part; what is left in it waits
            // for the next block or for the end of the exchange.
            const std::size_t room = piece->size() - fill;
            const std::size_t take = std::min(room, size);
            std::memcpy(piece->data() + fill, data, take);
            fill += take;
            data += take;
            size -= take;
            if (fill == piece->size()) {
                // The piece that completes the body waits until the exchange ended cleanly.
                if (end >= 0 && piece_offset + static_cast<std::int64_t>(fill) == end) break;
                if (!hand_on(false)) return false;
            }
        }
        // Skipped bytes count against the limit as well, since they crossed the network.
        if (rate) rate->pass(static_cast<std::size_t>(n), *abort);
        return true;
    }
};

// Returning 0 makes libcurl stop with a write error; the real reason is in the exchange's
// `verdict`.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<BodyExchange*>(user);
    return exchange->body(data, size * count) ? size * count : 0;
}

}  // namespace

// Calls after the first do nothing, and one that arrives while the first is still running waits
// for it to finish.
void http_transfer_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool parse_content_range(std::string_view text, std::int64_t& first, std::int64_t& last,
                         std::int64_t& total) {
    text = os::trim_blanks(text);
    if (!os::starts_with_caseless(text, "bytes")) return false;
    text = os::trim_blanks(text.substr(5));
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    return parse_int64(text.substr(0, dash), first) &&
           parse_int64(text.substr(dash + 1, slash - dash - 1), last) &&
           parse_int64(text.substr(slash + 1), total) && first <= last && last < total;
}

HttpHeaderExchange http_header_exchange(HttpConnection& connection, std::string_view method,
                                        const std::string& url, const std::string& cookie,
                                        const std::string& range, const std::string& if_range,
                                        const HttpTransferLimits& limits,
                                        const HttpAbortCheck& abort) {
    CURL* easy = connection.easy();
    HttpHeaderExchange result;
    if (!easy) return result;
    HeaderList headers;
    HeaderCollector collector;
    AbortState abort_state{&abort};
    // If-Range has meaning only beside a Range header, so it is dropped when no range is asked.
    set_common(connection, url, cookie, range.empty() ? std::string() : if_range, headers,
               collector, abort_state, limits);
    std::size_t dropped = 0;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (!range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &dropped);
    }
    const CURLcode code = curl_easy_perform(easy);
    // A dropped body ends the exchange early on purpose; the headers are complete then.
    const bool headers_done = code == CURLE_OK || (code == CURLE_WRITE_ERROR && collector.any);
    // An abort outweighs headers that did arrive: the result then stays not received, as it does
    // without a handle or an answer.
    if (headers_done && !abort_state.aborted && collector.any) {
        result.received = true;
        result.headers = std::move(collector.headers);
    }
    return result;
}

HttpBodyResult http_body_exchange(HttpConnection& connection, const HttpBodyRequest& request,
                                  const HttpTransferLimits& limits, const HttpPieceSink& sink,
                                  const HttpAbortCheck& abort) {
    CURL* easy = connection.easy();
    HttpBodyResult result;
    if (!easy) return result;
    HeaderList headers;
    BodyExchange exchange;
    exchange.request = &request;
    exchange.sink = &sink;
    exchange.piece = &connection.piece();
    exchange.rate = limits.rate;
    exchange.abort = &abort;
    // Starting values taken from the request; when the request has a first_answer hook,
    // check_first replaces them with what the server really sends.
    if (request.ranged) {
        exchange.base = request.first;
        exchange.expected = request.last - request.first + 1;
    } else {
        exchange.base = 0;
        exchange.expected = request.total;
        // The stream is requested from byte 0 again, but its first `skip` bytes are dropped, so
        // the first piece belongs at this offset.
        exchange.piece_offset = request.skip;
    }
    if (request.ranged) exchange.piece_offset = request.first;
    AbortState abort_state{&abort};
    // Without If-Range the validator is not sent, yet the header check still compares it with the
    // answer.
    set_common(connection, request.url, request.cookie,
               request.ranged && request.if_range ? request.validator : "", headers,
               exchange.collector, abort_state, limits);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    std::string range;
    if (request.ranged) {
        range = std::to_string(request.first) + "-" + std::to_string(request.last);
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    const CURLcode code = curl_easy_perform(easy);
    result.status = exchange.collector.headers.status;
    result.retry_after = exchange.collector.headers.retry_after;
    result.received = exchange.received;
    // The order of these cases decides the outcome. An abort or a refusal by a callback also shows
    // up as a libcurl error, so both are tested before `code`; otherwise a failed write would be
    // reported as a broken body.
    if (abort_state.aborted) {
        result.outcome = HttpBodyOutcome::Stopped;
    } else if (exchange.failed) {
        result.outcome = exchange.verdict;
    } else if (code != CURLE_OK) {
        // Cut off or stalled: before a response that is the server's fault; after a response
        // whose headers were fine, the body is not whole.
        if (!exchange.collector.any) {
            result.outcome = HttpBodyOutcome::ServerFault;
        } else if (!exchange.checked && !exchange.check()) {
            // The transfer broke before any body byte, so the headers were not yet checked.
            // Checking them now lets a 503, for instance, be reported as a server fault and not as
            // a broken body.
            result.outcome = exchange.verdict;
        } else {
            result.outcome = HttpBodyOutcome::BodyFault;
        }
    } else if (!exchange.checked && !exchange.check()) {
        // An empty body does not trigger the check from the body callback, so it runs here,
        // including the first_answer hook. A 200 with Content-Length 0 takes this path.
        result.outcome = exchange.verdict;
    } else if (exchange.expected >= 0 && exchange.received != exchange.expected) {
        // Catches a short body that libcurl sees as complete, such as a chunked 206 that ends
        // before its range is filled.
        result.outcome = HttpBodyOutcome::BodyFault;
    } else if (exchange.fill > 0 && !exchange.hand_on(true)) {
        // The last piece, full or partial, goes to the sink only now that the size is confirmed or
        // was unknown. With an empty buffer the sink is not called.
        result.outcome = exchange.verdict;
    } else {
        result.outcome = HttpBodyOutcome::Complete;
    }
    return result;
}

}  // namespace zemlo::download
