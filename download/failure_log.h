// The download failure log `down_err.dat`: GB18030 text, one entry appended per failed download.
//
// The log is private (created 0600, the umask narrowing it) and written only when a regular
// file is at its path: a link there is not followed, a FIFO is not waited on.
//
// Thread safety: each append is one independent open-lock-write-close; any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/clock.h"

namespace zemlo::download {

class FailureLog {
  public:
    FailureLog(std::filesystem::path file, const os::Clock& clock)
        : path_(std::move(file)), clock_(clock) {}

    const std::filesystem::path& path() const { return path_; }

    // Appends
    // "下载失败：<code>\r\n时间：<time>,文件名：<name>,文件大小：<size>,下载进度：<progress>\r\n"
    // in GB18030. A log that cannot be created, opened or written is skipped silently.
    void log_failure(std::string_view filename, std::string_view size, std::int32_t progress,
                     std::int32_t failure_code);

    // The entry as UTF-8.
    static std::string entry_text(const os::LocalTime& time, std::string_view filename,
                                  std::string_view size, std::int32_t progress,
                                  std::int32_t failure_code);

  private:
    std::filesystem::path path_;
    const os::Clock& clock_;
};

}  // namespace zemlo::download
