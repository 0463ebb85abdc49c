// One HTTP exchange of the segmented engine, on libcurl.
//
// Every exchange runs on a connection the caller holds (http_connection.h), so a connection
// to the server stays open from one request to the next and is reused. Requests go out
// directly (no proxy), with the agent "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)",
// the headers "Accept:*/*", "Accept-Language:zh-cn", "Cache-Control:no-cache" and
// "Accept-Encoding:identity", the task's cookie, redirects followed (at most 10, never from
// https to http), TLS verified. A transfer that moves no byte for `low_speed_seconds` fails.
//
// A body transfer checks the answer before a byte of it is handed on: for a byte range, status
// 206 with a Content-Range naming exactly the first byte, last byte and total asked for, the
// run's validator and a body of exactly that length; for the whole resource, status 200 with
// the known length and the run's validator. The body is handed on in pieces aligned to the
// 131072-byte segments of the file; the piece that completes the body is handed on only once the
// whole body has arrived and the exchange ended cleanly.
//
// Threads: any thread; the connection is the calling thread's while the exchange runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "download/content_digest.h"

namespace zemlo::download {

class HttpConnection;

class TransferRateLimit;

struct HttpTransferLimits {
    long connect_timeout_seconds = 60;
    long low_speed_seconds = 30;  // no byte moving for this long fails the exchange
    // The speed limit the bodies of all exchanges share; null: none.
    TransferRateLimit* rate = nullptr;
};

// True when the exchange must be abandoned at once (engine shutting down).
using HttpAbortCheck = std::function<bool()>;

// The fields of a response that the engine reads.
struct HttpResponseHeaders {
    int status = 0;
    std::string block;  // the raw header block of the final response, CRLF line ends
    std::string content_length;
    std::string content_range;
    std::string content_encoding;
    std::string transfer_encoding;
    std::string etag;
    std::string last_modified;
    std::string retry_after;
};

// A request whose body is not wanted: "HEAD", or "GET" with the range "first-last" (the body
// is dropped unread). `received` is false when no response arrived.
struct HttpHeaderExchange {
    bool received = false;
    HttpResponseHeaders headers;
};
HttpHeaderExchange http_header_exchange(HttpConnection& connection, std::string_view method,
                                        const std::string& url, const std::string& cookie,
                                        const std::string& range, const std::string& if_range,
                                        const HttpTransferLimits& limits,
                                        const HttpAbortCheck& abort);

// What the first request of a run learned from the server's answer, before any body byte is
// handed on.
struct HttpFirstAnswer {
    int status = 0;                      // 206 or 200
    bool ranges = false;                 // 206 whose Content-Range names the bytes asked for
    std::int64_t total = -1;             // the resource's size; -1 when unknown
    std::int64_t first = 0;              // the first byte of the body in the file
    std::string validator;               // strong ETag, else Last-Modified; empty when none
    std::optional<Sha256Digest> digest;  // the whole file's SHA-256, when the server states it
};
// Decides on the first answer: true receives the body, false ends the exchange (Stopped).
using HttpFirstAnswerHook = std::function<bool(const HttpFirstAnswer&)>;

struct HttpBodyRequest {
    std::string url;
    std::string cookie;
    bool ranged = false;
    std::int64_t first = 0;   // ranged: first byte (a multiple of the segment size)
    std::int64_t last = 0;    // ranged: last byte, inclusive
    std::int64_t total = -1;  // the resource's size; -1 when unknown
    // Every answer that names another validator of the same kind (ETag or Last-Modified) is a
    // changed file. Ranged: also sent as If-Range, unless `if_range` is false (the server
    // ignores it).
    std::string validator;
    bool if_range = true;
    // Whole: leading bytes that are received but not handed on (already written).
    std::int64_t skip = 0;
    // Ranged: the server must state the body's length when the range spans several segments.
    bool length_required = true;
    // Set for the first request of a run, a ranged request while the size is not known yet:
    // a 206 whose Content-Range starts at `first` and ends at `last` or at the resource's last
    // byte, or a 200 with the whole resource, is taken; the hook sees it first. Any other
    // answer fails the exchange without calling the hook.
    HttpFirstAnswerHook first_answer;
};

enum class HttpBodyOutcome {
    Complete,        // every byte asked for arrived and was handed on
    Stopped,         // the piece sink or the abort check ended the exchange
    ServerFault,     // no response, or one that is not the bytes asked for (status, headers)
    BodyFault,       // the body is not of the announced length (empty, short, long, cut off)
    WriteFault,      // the piece sink could not write a piece
    Changed,         // the resource is no longer the one the validator names
    NoLength,        // a multi-segment range answered without a length; nothing was handed on
    IfRangeIgnored,  // the whole resource, with the same validator, for a range sent with
                     // If-Range: the server does not take the validator in If-Range
};

struct HttpBodyResult {
    HttpBodyOutcome outcome = HttpBodyOutcome::ServerFault;
    std::int64_t received = 0;  // body bytes received (skipped ones included)
    int status = 0;             // of the final response; 0 when none arrived
    std::string retry_after;    // its Retry-After value
};

enum class PieceAction { Continue, Stop, WriteFailed };

// Called with each piece: its offset in the file (a multiple of the segment size) and its
// bytes (a whole segment, or the last, shorter one of the file).
using HttpPieceSink = std::function<PieceAction(std::int64_t offset, std::span<const char>)>;

HttpBodyResult http_body_exchange(HttpConnection& connection, const HttpBodyRequest& request,
                                  const HttpTransferLimits& limits, const HttpPieceSink& sink,
                                  const HttpAbortCheck& abort);

// Parses "bytes first-last/total"; false when the text is not of that form with numbers.
bool parse_content_range(std::string_view text, std::int64_t& first, std::int64_t& last,
                         std::int64_t& total);

// True when a header value holds CR or LF (it is then never sent).
bool has_line_break(std::string_view text);

// Prepares the process for libcurl; safe to call more than once.
void http_transfer_global_init();

}  // namespace zemlo::download
