/*
 * Makes a text usable as a file name and finds a free variant when a name is already in use. Both
 * jobs split off the extension first, so shortening and numbering change only the stem.
 */
#include "service/safe_file_name.h"

#include "platform/os/utf8_text.h"

namespace zemlo::service {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 16;

// The length of the longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary (text is valid UTF-8).
std::size_t boundary_before(std::string_view text, std::size_t limit) {
    // This return also keeps text[limit] in range below. For "aé", three bytes, and limit 2, byte
    // 2 continues the "é", so the cut moves back to 1.
    if (limit >= text.size()) return text.size();
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xc0) == 0x80) --limit;
    return limit;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
    std::string out = os::to_valid_utf8(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
    }
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    if (out.size() > kMaxNameBytes) {
        const auto [stem, extension] = split_extension(out);
        // The extension has at most 16 bytes, its dot included, so the subtraction leaves at least
        // 184 for the stem.
        out = stem.substr(0, boundary_before(stem, kMaxNameBytes - extension.size())) + extension;
    }
    return out;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
        return {name, ""};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

void UniqueNames::add_taken(std::string name) { taken_.insert(std::move(name)); }

std::string UniqueNames::take(const std::string& wanted) {
    if (taken_.insert(wanted).second) return wanted;
    const auto [stem, extension] = split_extension(wanted);
    // Numbering starts at 2 because the plain name counts as the first. The set is still asked for
    // each candidate, since "a (2).txt" may have been taken under its own name.
    std::uint64_t& next = next_number_.try_emplace(wanted, 2).first->second;
    for (;; ++next) {
        std::string candidate = stem + " (" + std::to_string(next) + ")" + extension;
        if (taken_.insert(candidate).second) {
            ++next;
            return candidate;
        }
    }
}

}  // namespace zemlo::service
