/*
 * Holds the rules a segmented download is built on: how bytes map to segments, how the list of
 * active segments is kept as text, how the state file's 16 bytes are laid out and how the paths
 * are formed. The functions work on their arguments alone and touch no file. The list is a string
 * of numbers, each followed by a comma, and adding, removing and finding the smallest all depend
 * on that form.
 */
#include "download/http_task.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "download/helper_name.h"

namespace zemlo::download {

std::int32_t http_segment_count(std::int64_t file_size) {
    if (file_size <= 0) return 0;
    std::int64_t count = file_size / kHttpSegmentSize;
    // Adds the partial last segment, so a file one byte longer than a segment has 2. The product
    // cannot overflow, as it is never above file_size.
    if (count * kHttpSegmentSize < file_size) ++count;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t http_segment_first_byte(std::int32_t i) {
    return static_cast<std::int64_t>(i) * kHttpSegmentSize;
}

std::int64_t http_segment_last_byte(std::int32_t i, std::int64_t file_size) {
    // The last byte is inclusive, as in an HTTP range; the final segment ends at file_size - 1.
    return std::min<std::int64_t>(http_segment_first_byte(i) + kHttpSegmentSize, file_size) - 1;
}

void active_segments_add(std::string& list, std::int32_t i) {
    list += std::to_string(i);
    list += ',';
}

bool active_segments_remove(std::string& list, std::int32_t i) {
    const std::string entry = std::to_string(i) + ",";
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = list.find(',', at);
        if (end == std::string::npos) break;
        // Whole entries are compared, so removing 1 from "11,1," leaves "11,"; a plain text search
        // would match inside the 11.
        if (end + 1 - at == entry.size() && list.compare(at, entry.size(), entry) == 0) {
            list.erase(at, entry.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::optional<std::int32_t> active_segments_smallest(std::string_view list) {
    std::optional<std::int32_t> smallest;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = list.find(',', at);
        if (end == std::string_view::npos) break;
        std::int32_t value = 0;
        const auto [ptr, ec] = std::from_chars(list.data() + at, list.data() + end, value);
        // The list is in no set order, so each entry is looked at; one that is not entirely a
        // number is skipped.
        if (ec == std::errc() && ptr == list.data() + end && (!smallest || value < *smallest)) {
            smallest = value;
        }
        at = end + 1;
    }
    return smallest;
}

namespace {

void put_big_endian(std::string& out, std::uint64_t value) {
    // The highest byte goes first: 258 becomes six zero bytes, then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

std::uint64_t get_big_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    // Without the cast, a byte of 0x80 or more would be negative where char is signed and would
    // set all the higher bits.
    for (char c : bytes.substr(0, 8)) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

}  // namespace

std::string encode_state_file(std::int64_t file_size, std::int64_t resume_offset) {
    std::string out;
    out.reserve(16);
    put_big_endian(out, static_cast<std::uint64_t>(file_size));
    put_big_endian(out, static_cast<std::uint64_t>(resume_offset));
    return out;
}

std::optional<StateFileValues> decode_state_file(std::string_view bytes) {
    if (bytes.size() < 8) return std::nullopt;
    const std::uint64_t size = get_big_endian(bytes.substr(0, 8));
    const std::uint64_t offset = get_big_endian(bytes.substr(bytes.size() - 8));
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Larger values would turn negative in the signed result, so they are refused.
    if (size > kMax || offset > kMax) return std::nullopt;
    return StateFileValues{static_cast<std::int64_t>(size), static_cast<std::int64_t>(offset)};
}

std::string numbered_file_name(std::string_view name, int n) {
    const std::string number = "（" + std::to_string(n) + "）";
    std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".profile" becomes ".profile（1）", while
    // "a.tar.gz" becomes "a.tar（1）.gz".
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string_view stem = name.substr(0, dot);
    std::string_view extension = name.substr(dot);
    // An extension that leaves no room for a stem and the number counts as part of the stem.
    if (extension.size() + number.size() >= kMaxFileName) {
        stem = name;
        extension = {};
    }
    // Counted in bytes: each full-width bracket takes three in UTF-8, so "（1）" uses 7. Only the
    // stem is cut to fit; the number and the extension stay whole.
    const std::size_t room = kMaxFileName - number.size() - extension.size();
    stem = stem.substr(0, utf8_prefix_length(stem, room));
    std::string out;
    out.reserve(stem.size() + number.size() + extension.size());
    out.append(stem).append(number).append(extension);
    return out;
}

std::string http_folder(std::string_view save_path) {
    std::string folder(save_path);
    // An empty path stays empty, since a slash alone would name the root folder.
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

std::filesystem::path http_target_path(const std::string& save_path, const std::string& name) {
    // Joined as plain text, so save_path needs its final slash, which http_folder adds: "/dl" and
    // "a" would give "/dla".
    return std::filesystem::path(save_path + name);
}

std::filesystem::path http_part_path(const std::string& save_path, const std::string& name) {
    return std::filesystem::path(save_path + helper_file_name(name, kPartSuffix));
}

std::filesystem::path http_state_path(const std::string& save_path, const std::string& name) {
    return std::filesystem::path(save_path + helper_file_name(name, kStateSuffix));
}

}  // namespace zemlo::download
