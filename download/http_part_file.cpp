/*
 * Opens, locks and sizes the regular file that a download writes into at chosen offsets. A
 * successful claim returns an object that owns the locked descriptor, so the lock is held before
 * anything changes the content. Next comes either prepare_new, which empties the file, or
 * prepare_resume, which keeps its bytes, and then the writes.
 */
#include "download/http_part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/file_io.h"

namespace zemlo::download {
namespace {

// Errors of posix_fallocate that mean "this file system cannot preallocate", as opposed to
// "there is no room".
bool allocation_unsupported(int error) {
    // EINVAL can also mean a bad length, but prepare_new only asks with a size above zero.
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

}  // namespace

std::unique_ptr<HttpPartFile> HttpPartFile::claim(const std::filesystem::path& path,
                                                  bool create_only, ClaimResult& result,
                                                  bool& created) {
    created = false;
    int fd = -1;
    if (!create_only) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // With create_only the first open is skipped, so errno is consulted only after a real failure.
    // Errors other than ENOENT do not lead to creation.
    if (fd < 0 && (create_only || errno == ENOENT)) {
        // O_EXCL makes the open fail if the name exists, so success proves that this call made the
        // file and created can be trusted.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                    0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            if (create_only) {
                result = ClaimResult::Exists;
                return nullptr;
            }
            // The file appeared between the two opens. It is opened as an existing one and created
            // stays false.
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        }
    }
    if (fd < 0) {
        result = ClaimResult::Failed;
        return nullptr;
    }
    struct stat st {};
    // The check uses the open descriptor, not the path, so the file tested is the file later
    // written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result = ClaimResult::Failed;
        return nullptr;
    }
    // Regular from here on: writes block as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        result = ClaimResult::Failed;
        return nullptr;
    }
    // LOCK_NB returns at once instead of waiting for the holder. The lock belongs to this open, so
    // a second claim within the same process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        result = errno == EWOULDBLOCK ? ClaimResult::Busy : ClaimResult::Failed;
        return nullptr;
    }
    result = ClaimResult::Claimed;
    return std::unique_ptr<HttpPartFile>(new HttpPartFile(path, fd));
}

HttpPartFile::~HttpPartFile() {
    if (fd_ >= 0) ::close(fd_);  // also releases the lock
}

HttpPartFile::Allocation HttpPartFile::prepare_new(std::int64_t size, bool size_known,
                                                   bool allow_allocation) {
    // Cutting to zero first drops old content, so bytes not yet written read as zeros after the
    // file is extended.
    if (fd_ < 0 || size < 0 || ::ftruncate(fd_, 0) != 0) return Allocation::Failed;
    if (!size_known || size == 0) return Allocation::Sparse;
    if (allow_allocation) {
        // posix_fallocate returns its error number and does not set errno. Only an unsupported
        // file system falls through to the sparse path; a full disk ends in Failed.
        const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
        if (error == 0) return Allocation::Full;
        if (!allocation_unsupported(error)) return Allocation::Failed;
    }
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Allocation::Failed;
    return Allocation::Sparse;
}

HttpPartFile::Allocation HttpPartFile::prepare_resume(std::int64_t size, bool allow_allocation) {
    struct stat st {};
    // The length must match exactly: a 900-byte file for a 1000-byte download fails and is left
    // unchanged.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size != size || size <= 0) {
        return Allocation::Failed;
    }
    // Fills the holes a sparse file may have; the content stays. A file system without
    // preallocation, or too little room for the holes, leaves the file sparse.
    if (allow_allocation && ::posix_fallocate(fd_, 0, static_cast<off_t>(size)) == 0) {
        return Allocation::Full;
    }
    return Allocation::Sparse;
}

bool HttpPartFile::write(std::int64_t offset, std::span<const char> bytes) {
    if (fd_ < 0 || bytes.empty()) return false;
    return os::write_all_at(fd_, std::string_view(bytes.data(), bytes.size()),
                            static_cast<off_t>(offset));
}

// The caller must close the copy. It shares the flock lock, which lasts until the last copy is
// closed.
int HttpPartFile::duplicate_fd() const { return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1; }

}  // namespace zemlo::download
