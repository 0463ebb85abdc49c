#include "download/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/file_io.h"

namespace zemlo::download {

int open_own_file(const std::filesystem::path& path, int flags, mode_t create_mode) {
    // O_TRUNC waits until the file is known to be regular: truncating whatever is there first
    // would be the very write a planted special file must not get.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd =
        ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode);
    if (fd < 0) {
        // A link at the path: refused like any other kind of file that is not regular.
        if (errno == ELOOP) errno = EINVAL;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (truncate && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::optional<std::string> read_own_file(const std::filesystem::path& path, std::size_t limit) {
    const int fd = open_own_file(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > limit) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return data;
}

std::filesystem::path own_temp_path(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

bool replace_own_file(const std::filesystem::path& path, std::string_view data) {
    mode_t mode = kPrivateFileMode;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0600;
    const std::filesystem::path temp = own_temp_path(path);
    ::unlink(temp.c_str());
    const int fd = open_own_file(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    // Created new with `mode`, which the umask narrowed.
    bool ok = os::write_all(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
}

bool write_own_temp(const std::filesystem::path& path, std::string_view data) {
    const std::filesystem::path temp = own_temp_path(path);
    // A stale temporary file (or anything planted under its name) goes; the new one is
    // created, never opened through a link.
    ::unlink(temp.c_str());
    const int fd = open_own_file(temp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, data);
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool commit_own_temp(const std::filesystem::path& path) {
    const std::filesystem::path temp = own_temp_path(path);
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

void drop_own_temp(const std::filesystem::path& path) { ::unlink(own_temp_path(path).c_str()); }

}  // namespace zemlo::download
