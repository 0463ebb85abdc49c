// UTF-8 checks for texts that arrive as bytes from the page or a peer.
#pragma once

#include <string>
#include <string_view>

namespace zemlo::os {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF). A zero byte is a valid character.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8 text: unchanged when it already is, otherwise with every byte
// sequence that is not UTF-8 replaced by "?" (as the platform's text codecs do).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace zemlo::os
