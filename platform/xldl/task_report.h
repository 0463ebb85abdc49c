// What a query of an engine task reports, and how it is written into an `XlTaskInfo`.
#pragma once

#include <cstdint>
#include <string>

#include "platform/xldl/xl_records.h"

namespace zemlo::xldl {

struct TaskReport {
    std::int32_t stat = xl::info::kStatStopped;
    std::int32_t fail_code = 0;
    float percent = 0.0f;    // 0 to 1; exactly 1 only when complete
    std::int32_t speed = 0;  // bytes per second
    std::int64_t total_size = 0;
    std::int64_t downloaded = 0;
    std::string file_name;  // UTF-8 base name of the file written; empty until it is known
};

// Zero-fills the XlTaskInfo of xl::info::kSize bytes, then writes `stat`, `fail_code`,
// `szFilename`, `nTotalSize`, `nTotalDownload`, `fPercent`, `nSpeed` and `bIsOriginUsable`.
void write_task_info(const TaskReport& report, xl::Bytes info);

}  // namespace zemlo::xldl
