#include "download/helper_name.h"

#include <cstdint>

namespace zemlo::download {
namespace {

// Room kept after a helper name for the suffix of its temporary file (".tmp").
constexpr std::size_t kTempRoom = 4;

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

std::string helper_file_name(std::string_view name, std::string_view suffix) {
    const std::size_t tail = 1 + suffix.size() + kTempRoom;
    std::string result;
    if (name.size() + tail <= kMaxFileName) {
        result.reserve(name.size() + 1 + suffix.size());
        result.append(name).append(".").append(suffix);
        return result;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string mark = "~";
    const std::uint64_t hash = name_hash(name);
    for (int shift = 60; shift >= 0; shift -= 4) mark.push_back(kDigits[(hash >> shift) & 15]);
    const std::size_t room = kMaxFileName - tail - mark.size();
    result.append(name.substr(0, utf8_prefix_length(name, room)));
    result.append(mark).append(".").append(suffix);
    return result;
}

}  // namespace zemlo::download
