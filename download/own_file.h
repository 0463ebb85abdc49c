// Opening, reading and replacing the files Zemlo keeps its own state in (the task store, the
// failure log, the owner and state files beside a download).
//
// Such a file is a regular file at the path itself: a link planted there is never followed, a
// FIFO or a device never blocks the caller (the open is non-blocking and the file is refused
// after it opened), a folder is refused. The files are private: a file made here is created
// 0600, the umask narrows it further, and an existing file keeps its mode.
//
// Thread safety: every call is independent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::download {

// The mode a private file is created with (the umask narrows it).
inline constexpr mode_t kPrivateFileMode = 0600;

// Opens `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, optionally O_CREAT, O_EXCL,
// O_APPEND, O_TRUNC) without following a link and without blocking, and makes the descriptor
// blocking again. A created file gets `create_mode`. -1 with errno set when the file cannot be
// opened, and with errno EINVAL when something other than a regular file is there. O_TRUNC
// takes effect only once the file is known to be regular.
int open_own_file(const std::filesystem::path& path, int flags,
                  mode_t create_mode = kPrivateFileMode);

// The whole file when it is a regular file of at most `limit` bytes; nullopt when it is
// missing, not a regular file, larger or unreadable.
std::optional<std::string> read_own_file(const std::filesystem::path& path, std::size_t limit);

// The temporary file beside `path` that replace_own_file writes: path + ".tmp".
std::filesystem::path own_temp_path(const std::filesystem::path& path);

// Replaces `path` with `data` through its temporary file (any stale one is removed first; it
// is created new, never through a link), forced to the disk and renamed over `path`. The new
// file keeps those of the old one's permission bits that lie within 0600 (0600 when there was
// none), so a replacement never widens a file. False when it failed; no temporary file is left
// behind then.
bool replace_own_file(const std::filesystem::path& path, std::string_view data);

// replace_own_file in two steps, for callers that write outside their lock and decide under it
// whether the new bytes still hold: write_own_temp writes `data` to the temporary file beside
// `path` (created new and private, forced to the disk); commit_own_temp renames it over
// `path`, drop_own_temp removes it. No temporary file is left behind by a failure.
bool write_own_temp(const std::filesystem::path& path, std::string_view data);
bool commit_own_temp(const std::filesystem::path& path);
void drop_own_temp(const std::filesystem::path& path);

}  // namespace zemlo::download
