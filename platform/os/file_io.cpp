/*
 * Repeats the POSIX calls until the whole buffer has moved, resuming at the first byte not yet
 * transferred. The variants with an offset leave the descriptor's file position alone, while the
 * plain write advances it.
 */
#include "platform/os/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace zemlo::os {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since repeating a write that moves nothing could go on
        // forever.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_all_at(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

bool read_all_at(int fd, char* data, std::size_t size, off_t offset, std::size_t* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::pread(fd, data + *got, size - *got, offset + static_cast<off_t>(*got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The end of the file is still success, so the caller must compare *got with size to
        // notice a short read.
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zemlo::os
