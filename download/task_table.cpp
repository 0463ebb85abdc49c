/*
 * Holds the entries in order of addition, with a map beside them that leads from an id to its
 * first entry. Adding and removing change both under the lock the caller holds, so a lookup needs
 * only the map.
 */
#include "download/task_table.h"

#include <algorithm>

namespace zemlo::download {

TaskEntry* TaskTable::find_task(std::string_view task_id) {
    const auto it = first_by_id_.find(std::string(task_id));
    return it == first_by_id_.end() ? nullptr : it->second;
}

TaskEntry& TaskTable::append(TaskEntry entry) {
    entries_.push_back(std::make_unique<TaskEntry>(std::move(entry)));
    TaskEntry* added = entries_.back().get();
    // Does nothing when the id is already mapped, so the earlier duplicate stays the one found.
    // The pointer survives growth of the vector because each entry has its own allocation.
    first_by_id_.try_emplace(added->task.task_id, added);
    return *added;
}

std::unique_ptr<TaskEntry> TaskTable::remove(std::string_view task_id) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry->task.task_id == task_id; });
    if (it == entries_.end()) return nullptr;
    // Taken out before the erase, so the entry and any `task_id` view into it outlive the second
    // search.
    std::unique_ptr<TaskEntry> removed = std::move(*it);
    const auto next = entries_.erase(it);
    // A later entry with the same id becomes the first one.
    const auto same = std::find_if(next, entries_.end(), [&](const auto& entry) {
        return entry->task.task_id == task_id;
    });
    if (same == entries_.end()) {
        first_by_id_.erase(removed->task.task_id);
    } else {
        first_by_id_[removed->task.task_id] = same->get();
    }
    return removed;
}

}  // namespace zemlo::download
