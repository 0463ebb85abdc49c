/*
 * Forwards both calls to the task table, holding its lock until the table's method has returned.
 */
#include "shell/running_tasks.h"

#include "download/task_table.h"

namespace zemlo {

int TableRunningTasks::running_count() {
    auto lock = table_.lock();
    return table_.running_count();
}

void TableRunningTasks::set_max_running(int limit) {
    auto lock = table_.lock();
    table_.set_max_running(limit);
}

}  // namespace zemlo
