#include "download/http_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "download/own_file.h"
#include "platform/os/file_io.h"

namespace zemlo::download {
namespace {

// More than any state file holds: what is larger is not a state file.
constexpr std::size_t kMaxStateFile = 4096;

}  // namespace

std::optional<StateFileValues> read_state_file(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = read_own_file(path, kMaxStateFile);
    if (!bytes) return std::nullopt;
    return decode_state_file(*bytes);
}

bool write_state_temp(const std::filesystem::path& path, const StateFileValues& values) {
    const std::string bytes = encode_state_file(values.file_size, values.resume_offset);
    const std::filesystem::path temp = own_temp_path(path);
    // A stale temporary file (or anything planted under its name) goes; the new one is
    // created, never opened through a link.
    ::unlink(temp.c_str());
    const int fd = open_own_file(temp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, bytes);
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool commit_state_temp(const std::filesystem::path& path) {
    const std::filesystem::path temp = own_temp_path(path);
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

void drop_state_temp(const std::filesystem::path& path) { ::unlink(own_temp_path(path).c_str()); }

bool write_state_file(const std::filesystem::path& path, const StateFileValues& values) {
    return write_state_temp(path, values) && commit_state_temp(path);
}

void remove_state_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    drop_state_temp(path);
}

}  // namespace zemlo::download
