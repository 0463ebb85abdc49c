// Text conversions between the program's UTF-8 and the encodings that stored files and
// peers see: GB18030 (a superset of GBK, code page 936, that holds every Unicode character)
// and UTF-16.
//
// Every conversion is total: a character the target cannot hold, or a byte sequence that is
// not valid in the source encoding, becomes "?" (one per undecodable character or byte), so
// callers never get an error and never lose the rest of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo::os {

// GB18030 reads every GBK text the same way; writing it, only malformed UTF-8 becomes "?".
std::string utf8_to_gb18030(std::string_view utf8);
std::string gb18030_to_utf8(std::string_view gb18030);

// Bytes of the character at the start of `text` (not empty): the lead byte and the
// continuation bytes that follow it, up to the length the lead byte announces; 1 for a byte
// that starts no sequence. A sequence cut short counts as one (malformed) character.
std::size_t utf8_sequence_length(std::string_view text);

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// Length of the longest prefix of `gb18030` that is at most `max_bytes` long and does not
// end in the middle of a 2- or 4-byte character.
std::size_t gb18030_prefix_length(std::string_view gb18030, std::size_t max_bytes);

}  // namespace zemlo::os
