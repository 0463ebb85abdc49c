// The classic probe: what the server says about the resource, asked in requests of their own.
// A run uses it when the answer to its first ranged request (which tells the same in one
// round trip) is not usable.
//
// First a "HEAD" request; when its status is 200 or 206 the size is read from its headers with
// the pattern "Content-Length\s*:\s*([0-9]+)". Otherwise a "GET" for the range "1-1": a 206
// gives the size through "Content-Range\s*:\s*bytes\s*[^\/]+\/([0-9]+)", a 200 (a server that
// ignores byte ranges) through the Content-Length pattern. Neither 200 nor 206: the probe fails.
// A success without a length leaves the size unknown.
//
// Then, for a resource of two bytes or more, a "GET" for the range "1-1" (with If-Range when
// the resource has a validator) tells whether the server honours byte ranges: only a 206 whose
// Content-Range is exactly "bytes 1-1/<size>" counts. When the server answers the If-Range
// request with 200 but the plain one with 206, byte ranges are used without the validator.
//
// Threads: runs on the calling thread (the start procedure's), on the connection it holds
// (the one its first request used, when that is still open).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/http_transfer.h"

namespace zemlo::download {

struct HttpProbeResult {
    bool ok = false;  // false: neither request had status 200 or 206
    // Without success: the status of the last answer (0 when none arrived) and its Retry-After.
    int status = 0;
    std::string retry_after;
    std::int64_t file_size = 0;
    bool size_known = false;
    bool ranges = false;    // the server honours byte ranges
    std::string validator;  // strong ETag, else Last-Modified; empty when none (or unusable)
    std::optional<Sha256Digest> digest;  // the whole file's SHA-256, when the server states it
};

HttpProbeResult http_probe(HttpConnection& connection, const std::string& url,
                           const std::string& cookie, const HttpTransferLimits& limits,
                           const HttpAbortCheck& abort);

// The first group of the first match of `pattern` in `headers`, run with the pattern object
// (case-insensitive, multi-line, all matches), read as a non-negative 64-bit number; nullopt
// without a match or a number.
std::optional<std::int64_t> http_length_from_headers(std::string_view pattern,
                                                     std::string_view headers);

// The validator of a response: its ETag when it is a strong one, else its Last-Modified.
std::string http_validator(const HttpResponseHeaders& headers);

}  // namespace zemlo::download
