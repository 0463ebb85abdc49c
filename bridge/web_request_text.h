// The text rules of web_request: method names, time-outs, the completion and normalisation of
// the header text, its lines, and the cookies of a response. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlo::bridge {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The method name of `method` ("GET" for unknown numbers).
std::string_view web_method_name(int method);

// The stall and connect time-out in milliseconds for `timeout`; nullopt for -1 (defaults).
std::optional<long> web_timeout_ms(int timeout);

// Appends to `headers`, each preceded by CRLF and only when `headers` does not already
// contain the name followed by a colon (in any letter case), in this order: "Accept: */*",
// "Referer: " + url, "Accept-Language: zh-cn",
// "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)" and, for POST only,
// "Content-Type: application/x-www-form-urlencoded".
std::string complete_header_text(std::string_view headers, std::string_view url, int method);

// Rebuilds the CRLF-separated `headers` line by line: a line without ":" is dropped; in the
// name before the first ":" the first letter of every part between hyphens is upper-cased,
// the other letters stay; the rest of the line follows unchanged.
std::string normalise_header_names(std::string_view headers);

// The headers to set from the CRLF-separated `headers`: every non-empty line with a ":" is
// split at its first ":" into a name and a value, both trimmed of blanks; "Connection:
// keep-alive" (any letter case) is skipped; a later line replaces an earlier one of the same
// name (any letter case) in its place. nullopt when a line holds a lone CR or LF or a NUL,
// or a name is empty.
std::optional<HeaderList> header_lines(std::string_view headers);

// The "name=value" pairs of the "Set-Cookie" lines of `header_block`; with `merge` they
// replace same-named pairs of `cookies` (";"-separated) in place, the rest are appended;
// pairs whose value is "deleted" are dropped and each name is kept once (the last value).
// Joined with "; ".
std::string response_cookies(std::string_view cookies, std::string_view header_block, bool merge);

// Sets `name` to `value` in `list`: replaces a same-named entry (any letter case) in place,
// else appends.
void put_header(HeaderList& list, std::string_view name, std::string_view value);

// The cookie text with every "Cookie:" in it removed, trimmed of blanks.
std::string without_cookie_prefix(std::string_view cookies);

}  // namespace zemlo::bridge
