// The set of written segments of a download, kept beside its 16-byte state file.
//
// The state file says only where the first unwritten segment is, but a run hands segments out
// in far-apart runs, one per connection, so most of what a stopped run wrote lies above that
// point. This file records every written segment, so a later run asks only for the others.
// It is written together with the state file (after the part file's data is on the disk),
// describes the same file size, and is removed with it. A missing, unreadable or mismatching
// set falls back to the state file's first gap, so downloads begun by earlier versions still
// resume.
//
// File: target + ".tarvikseg" (shortened as helper_name.h says), private (0600):
//   "zemlo-segments 1\n" <file size, decimal> "\n" then one bit per segment, segment i in bit
//   (i % 8) of byte i / 8, set when the segment is written; unused bits of the last byte are 0.
// A write never leaves a torn file (temporary file, forced to the disk, renamed over). The set
// is read only from a regular file at the path (own_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::download {

inline constexpr std::string_view kSegmentsSuffix = "tarvikseg";

std::filesystem::path http_segments_path(const std::string& save_path, const std::string& name);

std::string encode_segment_set(std::int64_t file_size, const std::vector<bool>& written);
// The set of a file of `file_size` bytes; nullopt when the text is not such a set (another
// size, a bitmap of the wrong length, bits beyond the last segment).
std::optional<std::vector<bool>> decode_segment_set(std::string_view text, std::int64_t file_size);

// The set at `path` for a file of `file_size` bytes; nullopt when it is missing, not a regular
// file, unreadable or not a set of that size.
std::optional<std::vector<bool>> read_segment_file(const std::filesystem::path& path,
                                                   std::int64_t file_size);

// The two steps of a replacement, as for the state file: the temporary file beside `path` is
// written and forced to the disk; then it is renamed over the set, or dropped.
bool write_segment_temp(const std::filesystem::path& path, std::int64_t file_size,
                        const std::vector<bool>& written);
bool commit_segment_temp(const std::filesystem::path& path);
void drop_segment_temp(const std::filesystem::path& path);

// Removes the set (missing is fine).
void remove_segment_file(const std::filesystem::path& path);

}  // namespace zemlo::download
