// Text conversions between the program's UTF-8 and the encodings that stored files and
// peers see: GBK (code page 936) and UTF-16.
//
// Every conversion is total: a character the target cannot hold, or a byte sequence that is
// not valid in the source encoding, becomes "?" (one per undecodable character or byte), so
// callers never get an error and never lose the rest of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo::os {

std::string utf8_to_gbk(std::string_view utf8);
std::string gbk_to_utf8(std::string_view gbk);

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// Length of the longest prefix of `gbk` that is at most `max_bytes` long and does not end
// in the middle of a double-byte character.
std::size_t gbk_prefix_length(std::string_view gbk, std::size_t max_bytes);

}  // namespace zemlo::os
