/*
 * Converts byte strings and integers to and from text, holding no state between calls. Decoding
 * hexadecimal walks a cursor over the text, passes blanks and CRLF pairs, and pairs up whatever
 * remains. Encoding goes through one digit table, which the integer form reuses by first laying
 * the number out as big-endian bytes. Base64 is left to OpenSSL, called piece by piece into one
 * buffer.
 */
#include "platform/os/byte_encoding.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/os/ascii_text.h"
#include "platform/os/text_codec.h"

namespace zemlo::os {
namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

}  // namespace

std::string hex_to_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    const char* p = text.data();
    const std::size_t n = text.size();
    int high = -1;  // pending first digit of a pair
    std::size_t i = 0;
    while (i < n) {
        const char c = p[i];
        // A CR or LF standing alone is not skipped: it takes a digit place and counts as 0.
        if (c == '\r' && i + 1 < n && p[i + 1] == '\n') {
            i += 2;
            continue;
        }
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == kFullWidthSpace[0] &&
            text.compare(i, kFullWidthSpace.size(), kFullWidthSpace) == 0) {
            i += kFullWidthSpace.size();
            continue;
        }
        int digit = 0;
        if (static_cast<unsigned char>(c) < 0x80) {
            // The clamp makes a non-digit count as 0, so "G1" gives the byte 0x01.
            digit = std::max(hex_digit_value(c), 0);
            ++i;
        } else {
            // A multi-byte character fills one digit place, so the cursor must pass its whole
            // sequence; stepping by bytes would shift every later pair.
            i += utf8_sequence_length(text.substr(i));
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<char>((high << 4) | digit));
            high = -1;
        }
    }
    return out;
}

std::string bytes_to_hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::string int_to_hex(std::int64_t value) {
    // Negative values keep their two's complement bits and so show 16 digits: -1 gives sixteen
    // "F", while 255 gives "000000FF".
    const auto bits = static_cast<std::uint64_t>(value);
    const auto high = static_cast<std::uint32_t>(bits >> 32);
    const auto low = static_cast<std::uint32_t>(bits);
    auto word = [](std::uint32_t w) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[static_cast<std::size_t>(i)] = static_cast<char>(w >> (24 - 8 * i));
        return bytes_to_hex(s);
    };
    return high != 0 ? word(high) + word(low) : word(low);
}

std::string base64_encode(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length: encode in chunks of whole 3-byte groups, each
    // written in place (it adds a terminating zero, hence the one spare byte).
    constexpr std::size_t kChunk = 3 * 1024 * 1024;
    // Four characters for each started group of three bytes: 4 input bytes need 4 * 2 + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    std::size_t used = 0;
    while (!bytes.empty()) {
        // Only the last part can have a length that is no multiple of 3, so "=" appears at the
        // very end and nowhere between parts.
        const std::string_view part = bytes.substr(0, kChunk);
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + used),
                                      reinterpret_cast<const unsigned char*>(part.data()),
                                      static_cast<int>(part.size()));
        if (n < 0) return std::string();
        used += static_cast<std::size_t>(n);
        bytes.remove_prefix(part.size());
    }
    out.resize(used);
    return out;
}

}  // namespace zemlo::os
