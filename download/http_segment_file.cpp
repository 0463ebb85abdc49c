/*
 * Saves and restores the record of written segments as a short text header followed by a bitmap.
 * Writing goes through encode_segment_set into a temporary file, which the caller then commits or
 * drops; reading goes through read_segment_file into decode_segment_set. The decoder accepts only
 * a set that fits the given file size exactly, since a segment wrongly marked as written would not
 * be fetched again. Both directions take the bitmap length from http_segment_count, so they agree
 * on it.
 */
#include "download/http_segment_file.h"

#include <unistd.h>

#include <charconv>

#include "download/helper_name.h"
#include "download/http_task.h"
#include "download/own_file.h"

namespace zemlo::download {
namespace {

constexpr std::string_view kMagic = "zemlo-segments 1\n";

std::size_t bitmap_bytes(std::int32_t segments) {
    // Rounds up to whole bytes: 8 segments take one byte, 9 take two.
    return (static_cast<std::size_t>(segments) + 7) / 8;
}

}  // namespace

std::filesystem::path http_segments_path(const std::string& save_path, const std::string& name) {
    return std::filesystem::path(save_path + helper_file_name(name, kSegmentsSuffix));
}

std::string encode_segment_set(std::int64_t file_size, const std::vector<bool>& written) {
    const std::int32_t count = http_segment_count(file_size);
    std::string text = std::string(kMagic) + std::to_string(file_size) + "\n";
    const std::size_t header = text.size();
    text.resize(header + bitmap_bytes(count), '\0');
    // A vector shorter than the segment count leaves the remaining bits 0, and entries beyond the
    // count are ignored, so the unused bits stay clear as the decoder demands.
    const std::size_t n = std::min(written.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < n; ++i) {
        if (written[i])
            text[header + i / 8] = static_cast<char>(text[header + i / 8] | (1 << (i % 8)));
    }
    return text;
}

std::optional<std::vector<bool>> decode_segment_set(std::string_view text, std::int64_t file_size) {
    if (file_size <= 0 || !text.starts_with(kMagic)) return std::nullopt;
    text.remove_prefix(kMagic.size());
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    std::int64_t size = -1;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, size);
    if (ec != std::errc{} || ptr != text.data() + end || size != file_size) return std::nullopt;
    text.remove_prefix(end + 1);
    const std::int32_t count = http_segment_count(file_size);
    if (text.size() != bitmap_bytes(count)) return std::nullopt;
    std::vector<bool> written(static_cast<std::size_t>(count), false);
    // With 9 segments the bitmap holds 16 bits; bits 0 to 8 are segments, and a set bit from 9 to
    // 15 rejects the whole set.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        for (std::size_t bit = 0; bit < 8; ++bit) {
            if ((byte & (1U << bit)) == 0) continue;
            const std::size_t k = i * 8 + bit;
            if (k >= written.size()) return std::nullopt;  // a bit beyond the last segment
            written[k] = true;
        }
    }
    return written;
}

std::optional<std::vector<bool>> read_segment_file(const std::filesystem::path& path,
                                                   std::int64_t file_size) {
    if (file_size <= 0) return std::nullopt;
    // Enough for a valid set: the size takes at most 19 digits and a newline, which fit in the 24
    // bytes added here.
    const std::size_t limit = kMagic.size() + 24 + bitmap_bytes(http_segment_count(file_size));
    const std::optional<std::string> bytes = read_own_file(path, limit);
    if (!bytes) return std::nullopt;
    return decode_segment_set(*bytes, file_size);
}

bool write_segment_temp(const std::filesystem::path& path, std::int64_t file_size,
                        const std::vector<bool>& written) {
    return write_own_temp(path, encode_segment_set(file_size, written));
}

bool commit_segment_temp(const std::filesystem::path& path) { return commit_own_temp(path); }

void drop_segment_temp(const std::filesystem::path& path) { drop_own_temp(path); }

void remove_segment_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    // A temporary file left by an interrupted replacement goes too.
    drop_segment_temp(path);
}

}  // namespace zemlo::download
