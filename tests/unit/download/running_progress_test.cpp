// The running downloads taken together: only running tasks count, weighted by size when every
// running task has one, the plain mean otherwise.
#include "download/running_progress.h"

#include <gtest/gtest.h>

#include "download_harness.h"

namespace zemlo::download::test {
namespace {

TEST(RunningProgress, TakesTheRunningTasksTogether) {
    struct Task {
        std::int64_t size;
        int shown;
        bool running;
    };
    struct Case {
        const char* name;
        std::vector<Task> tasks;
        RunningProgress expected;
    };
    // Weighted by size: (300 * 100 + 100 * 0) / 400 = 75 percent, so 0.75. With a size of 0 among
    // the running tasks the weights are dropped: (100 + 0) / 2 = 50 percent. Counting the stopped
    // task of size 900 would turn 0.2 into 0.92.
    const std::vector<Case> cases = {
        {"nothing runs", {{100, 50, false}}, {0, 0.0}},
        {"one task", {{100, 40, true}}, {1, 0.4}},
        {"weighted by size", {{300, 100, true}, {100, 0, true}}, {2, 0.75}},
        {"a task without size: the mean", {{300, 100, true}, {0, 0, true}}, {2, 0.5}},
        {"stopped tasks left out", {{100, 20, true}, {900, 100, false}}, {1, 0.2}},
        {"out-of-range progress clamped", {{100, 250, true}}, {1, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskTable table;
        {
            // Held for the filling only; the block ends before running_progress is called with the
            // table.
            auto lock = table.lock();
            int n = 0;
            for (const Task& t : c.tasks) {
                TaskEntry entry;
                // Ids count up from 1, so no two tasks of a table share one.
                entry.task.task_id = std::to_string(++n);
                entry.task.filesize = t.size;
                entry.slot.shown_progress = t.shown;
                entry.slot.running = t.running;
                table.append(std::move(entry));
            }
        }
        const RunningProgress p = running_progress(table);
        EXPECT_EQ(p.count, c.expected.count);
        EXPECT_DOUBLE_EQ(p.fraction, c.expected.fraction);
    }
}

}  // namespace
}  // namespace zemlo::download::test
