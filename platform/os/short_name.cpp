#include "platform/os/short_name.h"

#include <cstdint>

namespace zemlo::os {
namespace {

// 64-bit FNV-1a: a fixed hash, the same in every run and on every machine.
std::uint64_t name_hash(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string shortened_name(std::string_view name, std::size_t limit, std::size_t kept_tail) {
    if (name.size() <= limit) return std::string(name);
    if (kept_tail > name.size() || kShortNameMarkLength + kept_tail >= limit) kept_tail = 0;
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::uint64_t hash = name_hash(name);
    const std::string_view head = name.substr(0, name.size() - kept_tail);
    const std::size_t taken = kShortNameMarkLength + kept_tail;
    const std::size_t room = limit > taken ? limit - taken : 0;
    std::string result(head.substr(0, utf8_prefix_length(head, room)));
    result.push_back('~');
    for (int shift = 60; shift >= 0; shift -= 4) result.push_back(kDigits[(hash >> shift) & 15]);
    result.append(name.substr(name.size() - kept_tail));
    return result;
}

}  // namespace zemlo::os
