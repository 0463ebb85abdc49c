#include "download/task_table.h"

#include <algorithm>

namespace zemlo::download {

TaskEntry* TaskTable::find_task(std::string_view task_id) {
    for (auto& entry : entries_) {
        if (entry->task.task_id == task_id) return entry.get();
    }
    return nullptr;
}

TaskEntry& TaskTable::append(TaskEntry entry) {
    entries_.push_back(std::make_unique<TaskEntry>(std::move(entry)));
    return *entries_.back();
}

std::unique_ptr<TaskEntry> TaskTable::remove(std::string_view task_id) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry->task.task_id == task_id; });
    if (it == entries_.end()) return nullptr;
    std::unique_ptr<TaskEntry> removed = std::move(*it);
    entries_.erase(it);
    return removed;
}

}  // namespace zemlo::download
