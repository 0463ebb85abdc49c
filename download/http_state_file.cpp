/*
 * Stores and loads a download's file size and resume offset, joining the byte layout from
 * http_task.h with the file access from own_file.h. A replacement is written to a temporary file
 * first and then committed or dropped, and write_state_file does the writing and committing in one
 * call.
 */
#include "download/http_state_file.h"

#include <unistd.h>

#include <string>

#include "download/own_file.h"

namespace zemlo::download {
namespace {

// More than any state file holds: what is larger is not a state file.
constexpr std::size_t kMaxStateFile = 4096;

}  // namespace

std::optional<StateFileValues> read_state_file(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = read_own_file(path, kMaxStateFile);
    if (!bytes) return std::nullopt;
    return decode_state_file(*bytes);
}

bool write_state_temp(const std::filesystem::path& path, const StateFileValues& values) {
    return write_own_temp(path, encode_state_file(values.file_size, values.resume_offset));
}

bool commit_state_temp(const std::filesystem::path& path) { return commit_own_temp(path); }

void drop_state_temp(const std::filesystem::path& path) { drop_own_temp(path); }

bool write_state_file(const std::filesystem::path& path, const StateFileValues& values) {
    // A failed temporary write skips the commit, so the old state file stays in place.
    return write_state_temp(path, values) && commit_state_temp(path);
}

void remove_state_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    drop_state_temp(path);
}

}  // namespace zemlo::download
