// The part file of one download: the file the segments are written into before it is moved
// to the target name.
//
// The file is made full size up front with posix_fallocate, so writes never run out of space.
// Where the file system refuses real preallocation (or the size is unknown) the file is only
// given its length (or left to grow). Every write is a pwrite, so a full disk is a failed
// write (ENOSPC), never a signal.
//
// The part file becomes the download, so it is created 0666 and the user's umask decides its
// mode. It is opened without following a link and without blocking (a FIFO planted under its
// name is refused, never waited on).
//
// While the object lives it holds an exclusive advisory lock (flock) on the file, so no other
// download of this or another process writes into the same part file.
//
// Threads: prepare_* and close belong to the one thread that owns the object (the start
// procedure, then the task under its lock); write, flush and duplicate_fd may be called from
// several threads at once (pwrite at distinct offsets), with no lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace zemlo::download {

class HttpPartFile {
  public:
    enum class ClaimResult {
        Claimed,  // the file is open and locked by this object
        Busy,     // another download holds the file
        Exists,   // the file exists and only a new file was wanted
        Failed,   // the file cannot be opened or created
    };

    // How the file was prepared.
    enum class Allocation {
        Full,    // allocated at full size
        Sparse,  // only given its length, or growing
        Failed,  // the space could not be had (the disk is full, the size is too large)
    };

    // Opens `path` for reading and writing and locks it. With `create_only` the file must not
    // exist yet (it is created: result Exists when it is there); otherwise it is opened when it
    // exists and created when it does not. `created` tells whether this call made the file.
    static std::unique_ptr<HttpPartFile> claim(const std::filesystem::path& path, bool create_only,
                                               ClaimResult& result, bool& created);

    ~HttpPartFile();
    HttpPartFile(const HttpPartFile&) = delete;
    HttpPartFile& operator=(const HttpPartFile&) = delete;

    // Drops the old content and makes the file `size` bytes long. With `size_known` false the
    // file stays empty and grows with the writes. `allow_allocation` false skips real
    // preallocation (the file is then sparse).
    Allocation prepare_new(std::int64_t size, bool size_known, bool allow_allocation = true);

    // Keeps the content of a file being resumed and allocates what is not allocated yet.
    // Failed when the file does not have `size` bytes.
    Allocation prepare_resume(std::int64_t size, bool allow_allocation = true);

    // Writes `bytes` at `offset`. False when nothing or not all could be written.
    bool write(std::int64_t offset, std::span<const char> bytes);

    // A second descriptor of the open file (for a flush outside the caller's lock); -1 when
    // closed. The caller closes it.
    int duplicate_fd() const;

    const std::filesystem::path& path() const { return path_; }

  private:
    HttpPartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace zemlo::download
