// Text forms of byte strings and numbers: hexadecimal, Base64 and decimal. Byte strings are held in
// std::string and may contain zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/ascii_text.h"

namespace zemlo::os {

// Decodes hexadecimal text to bytes. First every CRLF pair and every blank (the ASCII space
// and the full-width space U+3000) is removed; then the rest is read in pairs of characters,
// the first giving the high four bits. "0"-"9", "A"-"F" and "a"-"f" have their hex values,
// any other character counts as 0 (a character is one UTF-8 sequence, one cut short, or
// one byte that starts none). A single character left at the end is dropped.
std::string hex_to_bytes(std::string_view text);

// Upper-case hexadecimal digits of `bytes`, high half first.
std::string bytes_to_hex(std::string_view bytes);

// 8 upper-case hexadecimal digits of the low 32 bits of `value`, preceded by 8 digits of
// the high 32 bits when these are not zero.
std::string int_to_hex(std::int64_t value);

// A decimal integer as the C runtime's atoi64 reads it: leading blanks skipped, an optional
// sign, then the leading digits; no digits give 0; out-of-range values are clamped.
inline std::int64_t parse_int64(std::string_view text) { return leading_integer(text); }

// Base64 with the RFC 4648 alphabet and "=" padding; empty input gives empty text.
std::string base64_encode(std::string_view bytes);

}  // namespace zemlo::os
