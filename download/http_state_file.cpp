#include "download/http_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zemlo::download {
namespace {

std::filesystem::path temp_path(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

}  // namespace

std::optional<StateFileValues> read_state_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buffer[64];
    std::string bytes;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > 4096) break;  // not a state file
    }
    ::close(fd);
    return decode_state_file(bytes);
}

bool write_state_temp(const std::filesystem::path& path, const StateFileValues& values) {
    const std::string bytes = encode_state_file(values.file_size, values.resume_offset);
    const std::filesystem::path temp = temp_path(path);
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool commit_state_temp(const std::filesystem::path& path) {
    const std::filesystem::path temp = temp_path(path);
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

void drop_state_temp(const std::filesystem::path& path) { ::unlink(temp_path(path).c_str()); }

bool write_state_file(const std::filesystem::path& path, const StateFileValues& values) {
    return write_state_temp(path, values) && commit_state_temp(path);
}

void remove_state_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    drop_state_temp(path);
}

}  // namespace zemlo::download
