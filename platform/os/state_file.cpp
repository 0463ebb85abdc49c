/*
 * Opens and vets state files and creates their folders, reporting failures through errno values
 * that describe_file_error turns into text. The type of an opened file is checked on the
 * descriptor, not the path, so a name swapped in between cannot pass for the file that was
 * checked.
 */
#include "platform/os/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace zemlo::os {

int open_regular_file(const std::filesystem::path& path, int flags, mode_t mode, Links links) {
    flags |= O_CLOEXEC | O_NONBLOCK;
    // This guards only the last component; links among the parent folders are still followed.
    if (links == Links::kRefuse) flags |= O_NOFOLLOW;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = error;
        return -1;
    }
    return fd;
}

int replace_refusal(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the name itself; stat would report a link's target and the ELOOP case would
    // never be reached.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    // No write bit at all is read-only also for the superuser, whom access() lets through.
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return EACCES;
    return 0;
}

std::string describe_file_error(int error) {
    switch (error) {
        case kNotRegularFile:
            return "not a regular file (a FIFO, socket or device)";
        case EISDIR:
            return "a folder, not a file";
        case ELOOP:
            return "a symbolic link, which is not followed here";
        case EACCES:
            return "read-only or not accessible";
        default:
            return std::strerror(error);
    }
}

bool make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    // "/a/b" is tried as "/", "/a", "/a/b". Calling mkdir before looking means a folder another
    // process creates meanwhile just counts as existing.
    for (const std::filesystem::path& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return false;
        struct stat st {};
        // stat follows links, so a link to a folder is accepted on the way.
        if (::stat(prefix.c_str(), &st) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    return true;
}

}  // namespace zemlo::os
