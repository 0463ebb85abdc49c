// Writes bytes at arbitrary offsets of an existing file through a memory-mapped view.
//
// Each open file is a record in a HandleTable and is named by its handle. A write that falls
// inside the current view is a copy; otherwise the view is moved: it starts half a window
// (40960 bytes) before the write position (not before 0) and reaches window + n bytes (not past
// the end of the file), mapped from that offset aligned down to the allocation granularity
// (the page size). A write past the end of the file grows it first (only the end of the file
// moves; nothing is filled). The file's size is read again at every operation; when it changed
// behind the writer the view is dropped and the position clamped to it.
//
// Threads and locks: every operation on a handle holds that handle's lock, so operations on
// one file from several threads are serialised; different files proceed in parallel. Callers
// that need a seek and a write to stay a pair hold their own lock across both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "download/handle_table.h"

namespace zemlo::download {

// The state of one open file.
struct MappedFile {
    static constexpr std::int32_t kWindow = 81920;

    int fd = -1;
    std::int64_t size = 0;             // the file's size as last read
    std::int64_t position = 0;         // where the next write goes
    std::int64_t view_offset = 0;      // file offset of view_base
    char* view_base = nullptr;         // already advanced by alignment_delta; null when no view
    std::int64_t view_length = 0;      // bytes usable from view_base
    std::int64_t alignment_delta = 0;  // view_offset minus the aligned offset that was mapped
};

// Where the current view lies, for callers that want to see it (tests).
struct MappedView {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t alignment_delta = 0;
};

class MappedFileTable {
  public:
    enum class Origin { Begin = 1, End = 2, Current = 3 };

    MappedFileTable() = default;
    // Closes every file still open.
    ~MappedFileTable();
    MappedFileTable(const MappedFileTable&) = delete;
    MappedFileTable& operator=(const MappedFileTable&) = delete;

    // Opens an existing file for reading and writing (shared with other openers), with the
    // sequential-access hint unless `random_access`. Returns its handle, or 0 when the file
    // cannot be opened.
    std::int32_t open(const std::filesystem::path& path, bool random_access = false);

    // Moves the position; the result is clamped to 0 .. size. False for an unknown handle.
    bool seek(std::int32_t handle, std::int64_t offset, Origin origin);

    // Writes the bytes at the position and advances it. Fails, with the position unchanged,
    // for 0 bytes, an unknown handle, or when the file cannot grow or be mapped.
    bool write(std::int32_t handle, std::span<const std::byte> bytes);

    // Unmaps, closes the file and frees the handle. False for an unknown handle.
    bool close(std::int32_t handle);

    // The current view and position of a handle; nullopt for an unknown handle, a view with
    // length 0 when none is mapped.
    std::optional<MappedView> view(std::int32_t handle);
    std::optional<std::int64_t> position(std::int32_t handle);

    // The alignment of view offsets.
    static std::int64_t allocation_granularity();

  private:
    HandleTable<MappedFile> handles_;
};

}  // namespace zemlo::download
