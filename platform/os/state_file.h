// Opening the files Zemlo keeps its own state in (settings, identity, association and lock
// files) and creating the folders they live in.
//
// A state file is opened without blocking (a FIFO planted in its place never waits for a
// writer), without following a symbolic link unless the caller expects one, and is accepted
// only when it is a regular file, so no special file can hang or feed a reader. New folders
// are created 0700 and narrowed further by the umask.
//
// Thread safety: every call is independent.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace zemlo::os {

// Whether a symbolic link at the file's own name is followed.
enum class Links {
    kRefuse,  // the name itself must be the file (ELOOP for a link)
    kFollow,  // a link (a managed dotfile) leads to the file
};

// The errno value for a name that exists but is neither a regular file nor a folder (a
// FIFO, a socket, a device). A folder gives EISDIR.
inline constexpr int kNotRegularFile = EMEDIUMTYPE;

// Opens `path` with `flags` (O_CLOEXEC and O_NONBLOCK are added; O_NOFOLLOW for
// Links::kRefuse) and `mode` for a file it creates, and checks after opening that it is a
// regular file. The descriptor, or -1 with errno set (kNotRegularFile, EISDIR, ELOOP, or
// what open said).
int open_regular_file(const std::filesystem::path& path, int flags, mode_t mode, Links links);

// Whether the regular file at `path` (its own name, links not followed) may be replaced:
// 0 when it is missing or a writable regular file; otherwise the reason as an errno value:
// ELOOP for a symbolic link, EISDIR, kNotRegularFile, EACCES when it is read-only (no write
// permission bit at all, or none for this process), or what lstat said.
int replace_refusal(const std::filesystem::path& path);

// A sentence for an errno value from the calls above: the usual text, or what the special
// values mean here.
std::string describe_file_error(int error);

// Creates `folder` and any missing folder above it, each with mode 0700 (narrowed by the
// umask); existing folders are left as they are. False when one cannot be created or a name
// on the way is not a folder (errno tells why).
bool make_private_folders(const std::filesystem::path& folder);

}  // namespace zemlo::os
