// How the service answers a request for a file, given its size and validators: the whole
// file, one byte range, "not modified", or "range not satisfiable". Pure functions; any
// thread.
//
// Rules (RFC 9110):
// - "Range: bytes=a-b", "bytes=a-" and "bytes=-n" with one range are served as 206 with
//   Content-Range; a range starting at or beyond the end gives 416 with "bytes */size".
//   Several ranges, another unit or a malformed header are ignored: the whole file (200).
// - If-Range holding the current entity tag (strong comparison) or exactly the current
//   Last-Modified date lets the range apply; any other value gives the whole file.
// - If-None-Match (a list of tags or "*", weak comparison) matching gives 304 for GET and
//   HEAD; without it, If-Modified-Since at or after the modification time gives 304.
//
// Every file is a download, never a document of the service's origin (attachment_headers):
// a stored HTML file opened in a browser is saved or shown sandboxed, with an opaque origin,
// so it never reads the service's cookies or reaches what its pages may reach.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlo::service {

struct FileRequestHeaders {
    std::string range;
    std::string if_range;
    std::string if_none_match;
    std::string if_modified_since;
};

struct FileAnswer {
    int status = 200;          // 200, 206, 304 or 416
    std::uint64_t offset = 0;  // first byte sent
    std::uint64_t length = 0;  // bytes sent (0 for 304 and 416)
    std::string content_range;  // "bytes a-b/size" (206) or "bytes */size" (416); else empty
};

FileAnswer answer_file_request(const FileRequestHeaders& request, std::uint64_t size,
                               std::string_view etag, std::time_t modified);

// `text` percent-encoded for a URL path segment (everything but A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view text);

// The Content-Disposition of a file named `name` (UTF-8) as a download (RFC 6266):
// attachment; filename="<ASCII stand-in>"; filename*=UTF-8''<percent-encoded name>. The
// stand-in has "_" for each character that is not printable ASCII, and for quotes, backslashes
// and "%" (which some browsers decode).
std::string attachment_disposition(std::string_view name);

// The headers every file answer carries besides its validators: the disposition above,
// "Content-Security-Policy: sandbox" and "X-Content-Type-Options: nosniff", in that order.
std::vector<std::pair<std::string, std::string>> attachment_headers(std::string_view name);

// An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
std::string http_date(std::time_t time);

// Reads an IMF-fixdate; nullopt for anything else.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace zemlo::service
