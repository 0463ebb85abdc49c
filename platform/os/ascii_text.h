// Small text rules on ASCII that several layers share: letter case folding, blanks, hex digits,
// leading decimal integers and single-line texts. Bytes from 0x80 up are never folded or
// treated as blanks, so UTF-8 and GB18030 texts pass through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo::os {

// "A"-"Z" as "a"-"z"; every other byte as it is.
char ascii_lower(char c);

// Equal texts when ASCII letters are compared without regard to case.
bool equals_caseless(std::string_view a, std::string_view b);
// True when `text` starts with `prefix`, ASCII letters compared without regard to case.
bool starts_with_caseless(std::string_view text, std::string_view prefix);

// True for the blanks: space, tab, CR, LF, vertical tab and form feed.
bool is_blank(char c);
// `text` without blanks at either end.
std::string_view trim_blanks(std::string_view text);

// The value of a hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"); -1 for any other character.
int hex_digit_value(char c);

// A decimal integer as the C runtime's atoi64 reads it: leading blanks skipped, an optional
// sign, then the leading digits; no digits give 0; values beyond 64 bits are clamped.
std::int64_t leading_integer(std::string_view text);

// `text` with every CR and LF replaced by a space, so it stays on one line (a header field,
// an option).
std::string one_line(std::string_view text);

}  // namespace zemlo::os
