// Texts shared by the two request paths of the HTTP client: the URL encoding, the checks that keep
// header names and values to one line, and the length header of a response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo::bridge {

// `url` with every byte of its path, query and fragment that is a control character, a
// space or not ASCII written as %XX; the scheme and authority are left as they are.
std::string percent_encode_target(std::string_view url);

std::string upper_ascii(std::string_view text);

// A request method: an HTTP token (letters, digits and !#$%&'*+-.^_`|~), or empty.
bool valid_method(std::string_view method);

// A header name: not empty, no ":", no CR, LF or NUL.
bool valid_header_name(std::string_view name);
// A header value: no CR, LF or NUL, so it can never start a header of its own.
bool valid_header_value(std::string_view value);

// The value of the first "Content-Length" header line of a header block (name in any
// letter case): the text after the colon up to the line end read as a decimal integer
// (blanks skipped, optional sign, leading digits, clamped to 64 bits); -1 without one.
std::int64_t content_length_of(std::string_view header_block);

}  // namespace zemlo::bridge
