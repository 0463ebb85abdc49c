// Whole-file reads and atomic whole-file replacement, for files that several processes
// (Zemlo, a second instance, `linkward`, desktop tools) read and write.
//
// Thread safety: every call is independent. FileLock excludes threads of one process as it
// excludes processes, since each lock object opens its own descriptor.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::os {

// The whole file; "" when it does not exist; nullopt when it exists but cannot be read (errno
// tells why).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file with `data` through a temporary file in the same folder (written, flushed
// to disk, then renamed over the old file), keeping the old file's permission bits. A reader
// sees either the old or the new contents, never a mix. False when it failed (errno tells
// why); the file is then unchanged and no temporary file is left behind.
bool replace_file(const std::filesystem::path& path, std::string_view data);

// An exclusive advisory lock on "<file>.lock" for the life of the object.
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

}  // namespace zemlo::os
