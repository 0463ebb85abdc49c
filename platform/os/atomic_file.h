// Whole-file reads and atomic whole-file replacement, for files that several processes
// (Zemlo, a second instance, `linkward`, desktop tools) read and write.
//
// Files are opened by the state-file rules (state_file.h): never blocking, a link followed
// only where the caller expects one, and only a regular file accepted.
//
// Thread safety: every call is independent. FileLock and FolderLock exclude threads of one
// process as they exclude processes, since each lock object opens its own descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/state_file.h"

namespace zemlo::os {

// Who may read a file that replace_file writes.
enum class FileAccess {
    // Zemlo's own state (settings, identity, engine records): a new file is created 0600,
    // narrowed by the umask; an existing file keeps its permission bits, at most 0600.
    kPrivate,
    // Desktop files other programs read (desktop entries, mimeapps.list): a new file is
    // created 0666 narrowed by the umask; an existing file keeps its permission bits.
    kShared,
};

// The whole file; "" when it does not exist; nullopt when it exists but cannot be read or is
// not a regular file (errno tells why). With Links::kFollow a dangling link reads as missing.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           Links links = Links::kRefuse);

// Replaces the file with `data` through a temporary file in the same folder (written, flushed
// to disk, then renamed over the old file), with the permission bits `access` gives. A
// reader sees either the old or the new contents, never a mix. Refused (errno as
// replace_refusal says) when the name holds something other than a writable regular file:
// a link, a folder, a special file or a read-only file is never replaced. False when it
// failed; the file is then unchanged and no temporary file is left behind.
bool replace_file(const std::filesystem::path& path, std::string_view data,
                  FileAccess access = FileAccess::kPrivate);

// The bytes a temporary file's name adds to the name of the file it replaces (".XXXXXX").
inline constexpr std::size_t kTemporarySuffixLength = 7;

// Creates a new file "<path>.XXXXXX" (six random letters and digits) for writing, with
// `mode` narrowed by the umask, and stores its name in `*name`. The descriptor, or -1 with
// errno set.
int create_temporary_file(const std::filesystem::path& path, mode_t mode, std::string* name);

// An exclusive advisory lock on "<file>.lock" (created 0600, narrowed by the umask) for the
// life of the object.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// An exclusive advisory lock on a folder itself for the life of the object: serialises
// writers of files in a shared folder without leaving a lock file there.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace zemlo::os
