// Fixtures for the rules on Zemlo's own files: the umask of a test, the permission bits of a
// file, the kinds of thing that can sit where a file is expected, and a bounded run of an
// operation that might block.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace zemlo::test {

// Sets the process's umask for the life of the object.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

  private:
    mode_t saved_;
};

// The permission bits of `path` itself (a link is not followed); -1 when it is missing.
inline int mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Runs `operation` in a child process of a process group of its own; true when it ended
// within `limit` (the group, with any program it started, is killed otherwise). For
// operations that would block forever on a special file.
inline bool finishes_within(const std::function<void()>& operation,
                            std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        operation();
        ::_exit(0);
    }
    if (pid < 0) return false;
    ::setpgid(pid, pid);  // also here, so the group exists whichever runs first
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

// What may sit where a regular file is expected.
enum class FileKind { kFifo, kDanglingLink, kFolder, kReadOnly };

inline const char* name_of(FileKind kind) {
    switch (kind) {
        case FileKind::kFifo:
            return "FIFO";
        case FileKind::kDanglingLink:
            return "dangling link";
        case FileKind::kFolder:
            return "folder";
        case FileKind::kReadOnly:
            return "read-only file";
    }
    return "?";
}

inline constexpr FileKind kAllFileKinds[] = {FileKind::kFifo, FileKind::kDanglingLink,
                                             FileKind::kFolder, FileKind::kReadOnly};

// Puts a thing of `kind` at `path`; a read-only file holds `text` (mode 0444, read-only also
// for the superuser to the rules under test); a dangling link points at `link_target` (which
// must not exist; by default a name beside `path`), so a test can look there for anything
// written through it.
inline void plant(FileKind kind, const std::filesystem::path& path, const std::string& text,
                  const std::filesystem::path& link_target = {}) {
    switch (kind) {
        case FileKind::kFifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case FileKind::kDanglingLink:
            std::filesystem::create_symlink(link_target.empty()
                                                ? std::filesystem::path(path.string() + ".nowhere")
                                                : link_target,
                                            path);
            break;
        case FileKind::kFolder:
            std::filesystem::create_directory(path);
            break;
        case FileKind::kReadOnly: {
            std::ofstream(path, std::ios::binary) << text;
            ::chmod(path.c_str(), 0444);
            break;
        }
    }
}

// Whether the thing of `kind` at `path` is still as plant left it.
inline bool still_planted(FileKind kind, const std::filesystem::path& path,
                          const std::string& text) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    switch (kind) {
        case FileKind::kFifo:
            return status.type() == std::filesystem::file_type::fifo;
        case FileKind::kDanglingLink:
            return status.type() == std::filesystem::file_type::symlink &&
                   !std::filesystem::exists(path, ec);
        case FileKind::kFolder:
            return status.type() == std::filesystem::file_type::directory;
        case FileKind::kReadOnly: {
            std::ifstream in(path, std::ios::binary);
            const std::string now((std::istreambuf_iterator<char>(in)), {});
            return status.type() == std::filesystem::file_type::regular && now == text &&
                   mode_of(path) == 0444;
        }
    }
    return false;
}

}  // namespace zemlo::test
