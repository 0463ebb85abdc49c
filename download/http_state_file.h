// Reading and writing the 16-byte state file of a download (file size and resume offset).
//
// A write never leaves a torn file: the bytes go to a temporary file beside it (created new and
// private, 0600), which is forced to the disk and renamed over the state file. A read takes
// only a regular file at the path (own_file.h).
#pragma once

#include <filesystem>
#include <optional>

#include "download/http_task.h"

namespace zemlo::download {

// The values of the state file at `path`; nullopt when it is missing, empty, unreadable or not
// a regular file.
std::optional<StateFileValues> read_state_file(const std::filesystem::path& path);

// Replaces the state file at `path` with the two values. False when it could not be written.
bool write_state_file(const std::filesystem::path& path, const StateFileValues& values);

// The two steps of write_state_file, for callers that write outside their lock and decide
// under it whether the new values still hold: the temporary file beside `path` is written and
// forced to the disk; then it is renamed over the state file, or dropped.
bool write_state_temp(const std::filesystem::path& path, const StateFileValues& values);
bool commit_state_temp(const std::filesystem::path& path);
void drop_state_temp(const std::filesystem::path& path);

// Removes the state file (missing is fine).
void remove_state_file(const std::filesystem::path& path);

}  // namespace zemlo::download
