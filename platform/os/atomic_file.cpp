/*
 * Replaces files by writing a temporary neighbour and renaming it, and provides the advisory locks
 * that keep writers apart. Replacement protects readers from half-written data, but two writers
 * that each read, edit and replace still need a shared lock around the whole sequence. Failures
 * are reported through errno, so cleanup calls are arranged not to overwrite it.
 */
#include "platform/os/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/os/file_io.h"

namespace zemlo::os {
namespace {

// flock on `fd`, repeated when a signal interrupts the wait; closes `fd` and gives -1 when
// the lock cannot be taken.
int locked(int fd) {
    // Lets callers pass the result of an open directly; errno from a failed open is kept.
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            // close may change errno, so the reason flock failed is put back.
            errno = error;
            return -1;
        }
    }
    return fd;
}

}  // namespace

int create_temporary_file(const std::filesystem::path& path, mode_t mode, std::string* name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    // Both bounds are inclusive. The array holds 62 characters and a terminating NUL, so 63 - 2 =
    // 61 is the index of the last one, '9'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = path.string() + ".";
        // Starts at 1 because the dot already added counts toward the suffix length.
        for (std::size_t i = 1; i < kTemporarySuffixLength; ++i) {
            name->push_back(kLetters[pick(source)]);
        }
        const int fd = open_regular_file(*name, O_WRONLY | O_CREAT | O_EXCL, mode, Links::kRefuse);
        // Only a name already taken is worth another try; other errors would recur with a new
        // name.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, Links links) {
    const int fd = open_regular_file(path, O_RDONLY, 0, links);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

bool replace_file(const std::filesystem::path& path, std::string_view data, FileAccess access) {
    if (const int refusal = replace_refusal(path); refusal != 0) {
        errno = refusal;
        return false;
    }
    const bool is_private = access == FileAccess::kPrivate;
    std::string tmp;
    const int fd = create_temporary_file(path, is_private ? 0600 : 0666, &tmp);
    if (fd < 0) return false;
    // An existing file keeps its bits (a private one never more than the owner's); a new
    // one has what the umask left of the creation mode.
    struct stat st {};
    bool ok = true;
    if (::stat(path.c_str(), &st) == 0) {
        // Set explicitly because the umask narrowed the creation mode. An existing 0644 file
        // becomes 0600 when private and stays 0644 when shared.
        ok = ::fchmod(fd, st.st_mode & (is_private ? 0600 : 0777)) == 0;
    }
    // Data reaches the disk before the rename, so a crash should not leave the name on an
    // incomplete file.
    ok = ok && write_all(fd, data) && ::fsync(fd) == 0;
    int error = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    // Still ok here means that the rename itself failed; its errno is saved before unlink can
    // change it.
    if (ok) error = errno;
    ::unlink(tmp.c_str());
    errno = error;
    return false;
}

FileLock::FileLock(const std::filesystem::path& path) {
    const std::string lock_path = path.string() + ".lock";
    fd_ = locked(open_regular_file(lock_path, O_RDWR | O_CREAT, 0600, Links::kRefuse));
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy would
    // hold the lock after this object is gone.
    fd_ = locked(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zemlo::os
