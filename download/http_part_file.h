// The part file of one download: the file the segments are written into before it is moved
// to the target name.
//
// The file is made full size up front with posix_fallocate, so writes never run out of space
// and may go through a mapped view (MappedFileTable). Where the file system refuses real
// preallocation (or the size is unknown) the file is only given its length (or left to grow)
// and written with pwrite: a mapped view of a sparse file raises SIGBUS when the disk fills,
// pwrite reports ENOSPC as a failed write.
//
// While the object lives it holds an exclusive advisory lock (flock) on the file, so no other
// download of this or another process writes into the same part file.
//
// Threads: the object is used under its task's lock; it has no lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace zemlo::download {

class MappedFileTable;

class HttpPartFile {
  public:
    enum class ClaimResult {
        Claimed,  // the file is open (created when it was missing) and locked by this object
        Busy,     // another download holds the file
        Failed,   // the file cannot be opened or created
    };

    // How the file was prepared.
    enum class Allocation {
        Full,    // allocated at full size: written through a mapped view
        Sparse,  // only given its length, or growing: written with pwrite
        Failed,  // the space could not be had (the disk is full, the size is too large)
    };

    // Opens `path` for reading and writing, creating it when it does not exist, and locks it.
    // `created` tells whether this call made the file.
    static std::unique_ptr<HttpPartFile> claim(const std::filesystem::path& path,
                                               ClaimResult& result, bool& created);

    ~HttpPartFile();
    HttpPartFile(const HttpPartFile&) = delete;
    HttpPartFile& operator=(const HttpPartFile&) = delete;

    // Drops the old content and makes the file `size` bytes long. With `size_known` false the
    // file stays empty and grows with the writes. `allow_allocation` false skips real
    // preallocation (the file is then sparse).
    Allocation prepare_new(std::int64_t size, bool size_known, bool allow_allocation = true);

    // Keeps the content of a file being resumed and allocates what is not allocated yet.
    // Nullopt-like Failed when the file does not have `size` bytes.
    Allocation prepare_resume(std::int64_t size, bool allow_allocation = true);

    // Opens the writer: with `mapped`, a mapped-file handle in `table` for a fully allocated
    // file; pwrite otherwise. False when the mapped file cannot be opened.
    bool open_writer(MappedFileTable& table, bool mapped);

    // Writes `bytes` at `offset`. False when nothing or not all could be written.
    bool write(std::int64_t offset, std::span<const char> bytes);

    // Forces the written data to the disk (fdatasync).
    bool flush();

    // A second descriptor of the open file (for a flush outside the caller's lock); -1 when
    // closed. The caller closes it.
    int duplicate_fd() const;

    // Closes the writer and the file and releases the lock. Later writes fail.
    void close();

    bool mapped() const { return handle_ != 0; }
    const std::filesystem::path& path() const { return path_; }

  private:
    HttpPartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
    Allocation allocation_ = Allocation::Sparse;
    MappedFileTable* table_ = nullptr;
    std::int32_t handle_ = 0;
};

}  // namespace zemlo::download
