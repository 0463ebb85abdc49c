/*
 * Copies a TaskReport into the packed record that a caller of the C interface reads.
 */
#include "platform/xldl/task_report.h"

#include <algorithm>

#include "platform/os/text_codec.h"

namespace zemlo::xldl {

void write_task_info(const TaskReport& report, xl::Bytes info) {
    namespace i = xl::info;
    // A record that is too short is left untouched rather than partly filled.
    if (info.size() < i::kSize) return;
    // Fields not written below read as 0, and no old text remains behind the file name's
    // terminator.
    std::fill(info.begin(), info.begin() + i::kSize, std::uint8_t{0});
    xl::put_i32(info, i::stat, report.stat);
    xl::put_i32(info, i::fail_code, report.fail_code);
    if (!report.file_name.empty()) {
        xl::put_text(info, i::szFilename, os::utf8_to_utf16(report.file_name));
    }
    xl::put_i64(info, i::nTotalSize, report.total_size);
    xl::put_i64(info, i::nTotalDownload, report.downloaded);
    xl::put_f32(info, i::fPercent, report.percent);
    xl::put_i32(info, i::nSpeed, report.speed);
    // Every transfer comes from the task's own URL.
    xl::put_unsigned(info, i::bIsOriginUsable, report.stat == i::kStatRunning ? 1 : 0);
}

}  // namespace zemlo::xldl
