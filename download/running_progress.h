// The running downloads taken together, for what the desktop shows beside the program (the
// dock's progress bar and count): how many run and how far they are as a whole.
#pragma once

#include "download/task_table.h"

namespace zemlo::download {

struct RunningProgress {
    int count = 0;          // tasks whose engine works on them
    double fraction = 0.0;  // 0 to 1; 0 when none runs

    bool operator==(const RunningProgress&) const = default;
};

// The running tasks of `table` together: the progress each one shows, weighted by its
// expected size when every running task has one, otherwise the plain mean. Takes the table
// lock. Any thread.
RunningProgress running_progress(TaskTable& table);

}  // namespace zemlo::download
