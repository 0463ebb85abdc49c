// Origins and canonical forms of http(s) URLs, as a browser compares them: the scheme and the
// host in lower case, the port dropped when it is the scheme's default, no user information.
// The service origin (the origin of the installation's base URL) is what decides which pages
// may drive the program, so every comparison of a page's address with the base URL goes
// through these forms, never through the texts as written.
#pragma once

#include <string>
#include <string_view>

namespace zemlo::os {

// "scheme://host[:port]" of an http or https URL; "" for anything else (another scheme, no
// host, a port that is not a number from 1 to 65535, blanks or control characters). The
// origin of an opaque document ("null", "data:...") is "".
std::string web_origin(std::string_view url);

// The URL with its origin part in canonical form and the rest (path, query, fragment) as
// written; "" when `url` has no http(s) origin.
std::string canonical_url(std::string_view url);

// True when both texts have an http(s) origin and it is the same one. Never true for "".
bool same_web_origin(std::string_view a, std::string_view b);

// True when `url` starts with "http://" or "https://" in any letter case.
bool has_http_scheme(std::string_view url);

// True when the authority of `url` (between "://" and the first "/", "?" or "#") holds no
// control character or space.
bool valid_authority(std::string_view url);

}  // namespace zemlo::os
