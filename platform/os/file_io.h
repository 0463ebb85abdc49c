// Whole reads and writes on file descriptors: the loops around read, write, pread and pwrite
// that go on after a short transfer or an interrupted call (EINTR).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace zemlo::os {

// Writes all of `data` at the file position; false on an error (nothing says how much was
// written then).
bool write_all(int fd, std::string_view data);

// Writes all of `data` at `offset`; false on an error or when nothing more can be written.
bool write_all_at(int fd, std::string_view data, off_t offset);

// Reads up to `size` bytes at `offset` into `data`, fewer only at the end of the file; `*got`
// tells how many. False on a read error.
bool read_all_at(int fd, char* data, std::size_t size, off_t offset, std::size_t* got);

}  // namespace zemlo::os
