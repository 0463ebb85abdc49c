/*
 * Sums up the running tasks in one pass under the table lock, gathering both a size-weighted total
 * and a plain sum, and picks between them at the end.
 */
#include "download/running_progress.h"

#include <algorithm>

namespace zemlo::download {

RunningProgress running_progress(TaskTable& table) {
    auto lock = table.lock();
    RunningProgress result;
    double weighted = 0.0;
    double total_size = 0.0;
    double percent_sum = 0.0;
    bool sizes_known = true;
    // Table positions count from 1, hence the inclusive bound.
    for (std::size_t i = 1; i <= table.task_count(); ++i) {
        const TaskEntry* entry = table.at(i);
        if (!entry || !entry->slot.running) continue;
        const double percent = std::clamp(entry->slot.shown_progress, 0, 100);
        ++result.count;
        percent_sum += percent;
        if (entry->task.filesize > 0) {
            weighted += percent * static_cast<double>(entry->task.filesize);
            total_size += static_cast<double>(entry->task.filesize);
        } else {
            // One unknown size rules out weighting for the whole result.
            sizes_known = false;
        }
    }
    if (result.count == 0) return result;
    // 50% of 100 bytes and 100% of 300 bytes give 35000 / 400 = 87.5; with either size unknown,
    // 75.
    const double percent = sizes_known && total_size > 0 ? weighted / total_size
                                                         : percent_sum / result.count;
    result.fraction = std::clamp(percent / 100.0, 0.0, 1.0);
    return result;
}

}  // namespace zemlo::download
