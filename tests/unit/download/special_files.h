// Test helpers for files Zemlo must treat carefully: the kinds of things a path can hold
// besides a regular file, with the link target given by the test (the umask scope and the
// mode reader come from support/file_kinds.h).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/file_kinds.h"
#include "support/temp_dir.h"

namespace zemlo::test {

// What is planted at a path where a regular file is expected.
enum class PlantedKind { Fifo, DanglingLink, Directory, ReadOnlyFile };

inline const char* planted_name(PlantedKind kind) {
    switch (kind) {
        case PlantedKind::Fifo:
            return "FIFO";
        case PlantedKind::DanglingLink:
            return "dangling link";
        case PlantedKind::Directory:
            return "directory";
        case PlantedKind::ReadOnlyFile:
            return "read-only file";
    }
    return "?";
}

// Plants `kind` at `path`. A dangling link points at `outside` (which must not exist); a
// read-only file holds `content` with mode 0444.
inline void plant(PlantedKind kind, const std::filesystem::path& path,
                  const std::filesystem::path& outside, const std::string& content = "kept") {
    switch (kind) {
        case PlantedKind::Fifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case PlantedKind::DanglingLink:
            std::filesystem::create_symlink(outside, path);
            break;
        case PlantedKind::Directory:
            std::filesystem::create_directory(path);
            break;
        case PlantedKind::ReadOnlyFile:
            write_file(path, content);
            ::chmod(path.c_str(), 0444);
            break;
    }
}

// True when `path` still holds what plant() put there (nothing was written through or over it).
inline bool still_planted(PlantedKind kind, const std::filesystem::path& path,
                          const std::filesystem::path& outside,
                          const std::string& content = "kept") {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    switch (kind) {
        case PlantedKind::Fifo:
            return S_ISFIFO(st.st_mode);
        case PlantedKind::DanglingLink:
            return S_ISLNK(st.st_mode) && !std::filesystem::exists(outside);
        case PlantedKind::Directory:
            return S_ISDIR(st.st_mode);
        case PlantedKind::ReadOnlyFile:
            return S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0444 &&
                   read_file(path) == content;
    }
    return false;
}

}  // namespace zemlo::test
