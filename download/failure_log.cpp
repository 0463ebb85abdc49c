/*
 * Formats one failed download as text and appends it to the log in a single locked step, keeping
 * no descriptor open between entries.
 */
#include "download/failure_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "download/own_file.h"
#include "download/task_text.h"
#include "platform/os/clock.h"
#include "platform/os/file_io.h"
#include "platform/os/text_codec.h"

namespace zemlo::download {

// Code 3000 at progress 40 gives one line ending in 3000 and one ending in 40, each closed by
// CRLF. The size goes in as given, without a unit added.
std::string FailureLog::entry_text(const os::LocalTime& time, std::string_view filename,
                                   std::string_view size, std::int32_t progress,
                                   std::int32_t failure_code) {
    std::string text = "下载失败：" + std::to_string(failure_code) + "\r\n时间：";
    text += failure_time_text(time);
    text += ",文件名：";
    text += filename;
    text += ",文件大小：";
    text += size;
    text += ",下载进度：" + std::to_string(progress) + "\r\n";
    return text;
}

void FailureLog::log_failure(std::string_view filename, std::string_view size,
                             std::int32_t progress, std::int32_t failure_code) {
    const std::string bytes =
        os::utf8_to_gb18030(entry_text(clock_.now(), filename, size, progress, failure_code));
    // O_APPEND places the write at the file's current end, so an entry added by another writer
    // while this one waits for the lock is not overwritten.
    const int fd = open_own_file(path_, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return;
    // Exclusive while writing, so two writers never interleave their entries.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    os::write_all(fd, bytes);  // a failed write is skipped like an unopened log
    ::close(fd);
}

}  // namespace zemlo::download
