/*
 * Converts raw bytes to and from hex text, encodes them as Base64, and turns 64-bit integers into
 * hex and decimal text into integers. The functions keep no state between calls. The two readers,
 * hex_to_bytes and parse_int64, are lenient: they give a result for whatever text they get and
 * report no error. base64_encode returns an empty string when the encoder fails, which is also its
 * result for empty input.
 */
#include "bridge/byte_encoding.h"

#include <openssl/evp.h>

#include <limits>

namespace zemlo::bridge {
namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

// A character that is no hex digit counts as 0, so "G1" reads as the byte 0x01 and the pairing of
// later digits is kept.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Bytes of the character at the start of `s`: a well-formed UTF-8 sequence, else one byte.
std::size_t character_length(std::string_view s) {
    // Reads s[0] unconditionally, so `s` must not be empty.
    const auto lead = static_cast<unsigned char>(s[0]);
    const std::size_t n = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 1;
    // A sequence cut short by the end of the text counts as one byte, so the caller never steps
    // past the end.
    if (n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string hex_to_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    const char* p = text.data();
    const std::size_t n = text.size();
    // Skipped characters leave it in place: "4 1" gives 0x41. An odd last digit is never written,
    // so "ABC" gives only 0xAB.
    int high = -1;  // pending first digit of a pair
    std::size_t i = 0;
    while (i < n) {
        const char c = p[i];
        // Only the pair CR LF is skipped; a lone CR or LF goes on to hex_value and counts as a
        // zero digit.
        if (c == '\r' && i + 1 < n && p[i + 1] == '\n') {
            i += 2;
            continue;
        }
        if (c == ' ') {
            ++i;
            continue;
        }
        // Has to come before the non-ASCII branch below, which would count this space as a digit.
        if (c == kFullWidthSpace[0] &&
            text.compare(i, kFullWidthSpace.size(), kFullWidthSpace) == 0) {
            i += kFullWidthSpace.size();
            continue;
        }
        int digit = 0;
        if (static_cast<unsigned char>(c) < 0x80) {
            digit = hex_value(c);
            ++i;
        } else {
            // The whole character stands for a single zero digit, however many bytes it has.
            i += character_length(text.substr(i));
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
        // Without the unsigned type, bytes from 0x80 up could be negative and index outside
        // kDigits.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// Gives 8 digits when the upper 32 bits are zero and 16 otherwise: 255 becomes "000000FF", and -1
// becomes sixteen F's.
std::string int_to_hex(std::int64_t value) {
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
    // Four characters for each group of three bytes begun: 4 bytes need 8 characters, plus the
    // spare byte.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    std::size_t used = 0;
    while (!bytes.empty()) {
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

std::int64_t parse_int64(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number, whose range is the larger one.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (clamped) continue;
        // Tests before multiplying, so nothing overflows. At -922337203685477580 a next digit 8
        // passes and lands exactly on kMin, while 9 makes the bound -922337203685477579 and
        // clamps. Later digits are then skipped.
        if (value < (kMin + digit) / 10) {
            clamped = true;
            value = kMin;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    // kMin has no positive counterpart, so negating it would overflow; the largest value is
    // returned instead. Text without digits gives 0.
    if (value == kMin) return std::numeric_limits<std::int64_t>::max();
    return -value;
}

}  // namespace zemlo::bridge
