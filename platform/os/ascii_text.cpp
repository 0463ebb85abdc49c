/*
 * Compares, trims and parses bytes by fixed ASCII ranges, without consulting the C locale. The
 * caseless comparisons share one folding step, and the number parser skips the same blanks that
 * trimming removes. Nothing here keeps state; trim_blanks returns a view into the caller's bytes,
 * while one_line returns a changed copy.
 */
#include "platform/os/ascii_text.h"

#include <limits>

namespace zemlo::os {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_caseless(std::string_view a, std::string_view b) {
    // With equal sizes, a prefix match covers the whole text.
    return a.size() == b.size() && starts_with_caseless(a, b);
}

bool starts_with_caseless(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::int64_t leading_integer(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative number, whose range is the larger one.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (clamped) continue;
        // True when value * 10 - digit would fall below kMin. The division truncates toward zero:
        // for digit 8 the limit is -922337203685477580, which still yields exactly kMin, while for
        // digit 9 it is -922337203685477579, so that same value clamps.
        if (value < (kMin + digit) / 10) {
            clamped = true;
            value = kMin;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    // kMin has no positive counterpart, so negating it would overflow.
    if (value == kMin) return std::numeric_limits<std::int64_t>::max();
    return -value;
}

std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

}  // namespace zemlo::os
