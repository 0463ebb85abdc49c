/*
 * Copies bytes into a shared file mapping that follows the write position. Seeking and writing
 * work on the record inside the handle table's callback and first read the file size again, since
 * that can drop the view and move the position. A write then reuses the view if the bytes fit, or
 * grows the file where needed and maps a new view, and leaves the position after the last byte
 * written.
 */
#include "download/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zemlo::download {
namespace {

// munmap needs the page-aligned address that mmap returned, so the delta added to view_base is
// taken off again. The fields are cleared so that a second call does nothing.
void unmap_view(MappedFile& f) {
    if (f.view_base) {
        ::munmap(f.view_base - f.alignment_delta,
                 static_cast<std::size_t>(f.view_length + f.alignment_delta));
    }
    f.view_base = nullptr;
    f.view_offset = 0;
    f.view_length = 0;
    f.alignment_delta = 0;
}

// Reads the file's real size again; a changed size drops the view, and the position is kept
// within the file. False when the size cannot be read.
bool refresh(MappedFile& f) {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return false;
    const std::int64_t size = st.st_size;
    if (f.position > size) f.position = size;
    if (size != f.size) {
        f.size = size;
        // Touching mapped pages beyond the end of a shrunken file raises SIGBUS, so an old view
        // must not survive a size change.
        unmap_view(f);
    }
    return true;
}

// Moves the end of the file to `new_size` (nothing is filled).
bool grow(MappedFile& f, std::int64_t new_size) {
    if (new_size == f.size) return true;
    unmap_view(f);
    if (::ftruncate(f.fd, static_cast<off_t>(new_size)) != 0) return false;
    f.size = new_size;
    if (f.position > f.size) f.position = f.size;
    return true;
}

bool write_at_position(MappedFile& f, std::span<const std::byte> bytes) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (n == 0 || !refresh(f)) return false;
    const std::int64_t start = f.position;
    const bool inside =
        f.view_base && start >= f.view_offset && start + n <= f.view_offset + f.view_length;
    if (!inside) {
        // Growing comes before mapping because the view length below is cut at the file size.
        if (start + n > f.size && (!grow(f, start + n) || !refresh(f))) return false;
        unmap_view(f);
        // With 4096-byte pages, position 100000, 1000 bytes to write and a file of 1000000 bytes,
        // the view starts at 59040 and is 82920 long, mmap gets the aligned offset 57344, and the
        // delta is 1696.
        const std::int64_t offset = std::max<std::int64_t>(0, start - MappedFile::kWindow / 2);
        const std::int64_t length =
            std::min<std::int64_t>(MappedFile::kWindow + n, f.size - offset);
        const std::int64_t granularity = MappedFileTable::allocation_granularity();
        const std::int64_t aligned = offset / granularity * granularity;
        const std::int64_t delta = offset - aligned;
        void* base = ::mmap(nullptr, static_cast<std::size_t>(length + delta),
                            PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, static_cast<off_t>(aligned));
        if (base == MAP_FAILED) return false;
        f.view_base = static_cast<char*>(base) + delta;
        f.view_offset = offset;
        f.view_length = length;
        f.alignment_delta = delta;
    }
    std::memcpy(f.view_base + (start - f.view_offset), bytes.data(), bytes.size());
    f.position = start + n;
    return true;
}

void close_file(MappedFile& f) {
    unmap_view(f);
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

}  // namespace

std::int64_t MappedFileTable::allocation_granularity() {
    static const std::int64_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::int64_t>(size) : std::int64_t{4096};
    }();
    return page;
}

MappedFileTable::~MappedFileTable() { handles_.release_all(close_file); }

std::int32_t MappedFileTable::open(const std::filesystem::path& path, bool random_access) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    ::posix_fadvise(fd, 0, 0, random_access ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
    MappedFile record;
    record.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0) record.size = st.st_size;
    const std::int32_t handle = handles_.add(record);
    // Handle 0 means no record was stored, so nothing else would close the descriptor.
    if (handle == 0) ::close(fd);
    return handle;
}

bool MappedFileTable::seek(std::int32_t handle, std::int64_t offset, Origin origin) {
    bool ok = false;
    handles_.with(handle, [&](MappedFile& stored) {
        MappedFile f = stored;
        if (!refresh(f)) {
            stored = f;
            return;
        }
        std::int64_t target = offset;
        if (origin == Origin::End) target = f.size + offset;
        if (origin == Origin::Current) target = f.position + offset;
        // In a file of 1000 bytes, End with -200 gives 800, and End with 50 gives 1050, which is
        // cut to 1000.
        f.position = std::clamp<std::int64_t>(target, 0, f.size);
        stored = f;
        ok = true;
    });
    return ok;
}

bool MappedFileTable::write(std::int32_t handle, std::span<const std::byte> bytes) {
    bool ok = false;
    handles_.with(handle, [&](MappedFile& stored) {
        MappedFile f = stored;
        const std::int64_t position = f.position;
        ok = write_at_position(f, bytes);
        // The file may have shrunk, so the old position is restored only as far as the new end.
        if (!ok) f.position = std::min(position, f.size);
        // Stored on failure too: the view may have been unmapped through the copy, and the old
        // record would keep a dangling view_base.
        stored = f;
    });
    return ok;
}

bool MappedFileTable::close(std::int32_t handle) {
    return handles_.release(handle, [](MappedFile& f) {
        refresh(f);
        close_file(f);
    });
}

std::optional<MappedView> MappedFileTable::view(std::int32_t handle) {
    std::optional<MappedView> result;
    handles_.with(handle, [&](MappedFile& f) {
        result = MappedView{f.view_offset, f.view_base ? f.view_length : 0, f.alignment_delta};
    });
    return result;
}

std::optional<std::int64_t> MappedFileTable::position(std::int32_t handle) {
    std::optional<std::int64_t> result;
    handles_.with(handle, [&](MappedFile& f) { result = f.position; });
    return result;
}

}  // namespace zemlo::download
