/*
 * Walks a byte string one character at a time against the well-formed UTF-8 ranges, and repairs
 * text that fails by sending it through UTF-16 and back. The lead byte fixes the length and
 * narrows the second byte; later bytes need only the continuation pattern.
 */
#include "platform/os/utf8_text.h"

#include <cstdint>

#include "platform/os/text_codec.h"

namespace zemlo::os {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;  // allowed range of the second byte
        std::uint8_t high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;   // no overlong forms
            if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;   // no overlong forms
            if (b == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
        } else {
            return false;
        }
        // The length test comes first, so a sequence cut off at the end fails before its missing
        // bytes are read. E0 80 80 fails here, as 80 lies below the A0 set for E0.
        if (i + length > n || p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return utf16_to_utf8(utf8_to_utf16(bytes));
}

}  // namespace zemlo::os
