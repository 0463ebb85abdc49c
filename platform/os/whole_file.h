// Whole-file reads and atomic whole-file replacement.
//
// Thread safety: every call is independent; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::os {

// The whole file: "" when it does not exist, nullopt when it exists but cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file with `data` through a temporary file in the same folder, forced to the
// disk and renamed over the old one, so a reader sees the old or the new content, never a
// torn one. Keeps the old file's permission bits (0644 for a new file). False on failure,
// leaving the old file as it was.
bool replace_whole_file(const std::filesystem::path& path, std::string_view data);

}  // namespace zemlo::os
