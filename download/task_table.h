// The process-wide table of download tasks: each task with the engine state held beside it.
//
// Lock discipline: one re-entrant lock guards every field of the table and of its entries; the
// owning thread may take it again while holding it (the scheduler holds it while it calls
// operations that take it themselves). It is taken before the task store's lock whenever both
// are held, never the other way round. Users: the user-interface thread (router, page commands,
// timer pass) and the dispatcher thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download/download_engine.h"
#include "download/download_task.h"

namespace zemlo::download {

// Per-task engine state; created with the task, never stored.
struct EngineSlot {
    // The engine's record of the download; null when no engine task was created (a task
    // added complete).
    std::unique_ptr<EngineTask> engine_task;
    // Set while an engine works on the task: set when the task is started, cleared when the
    // engine reports completion, stop or failure.
    bool running = false;
    // Automatic restarts after a failure so far; never reset while the program runs.
    int retry_count = 0;
    // The engine setting when the engine task was created ("xl" selects the second engine,
    // anything else the HTTP engine); empty when no engine task was created.
    std::string engine_kind;
    // The progress the page shows for the task (the in-memory `progress` of the task keeps the
    // value it was added or loaded with); sent again when the page is loaded anew.
    std::int32_t shown_progress = 0;
    // Timer passes in a row in which the engine gave no valid report for the running task.
    int passes_without_report = 0;
    // A stop of the running task was asked for and its engine has not reported the end yet.
    bool stop_requested = false;
    // The user started the task while its stop was still under way: it starts again as soon as
    // the engine reports the stop.
    bool start_after_stop = false;
    // The task's row was sent to the list page's current document.
    bool row_shown = false;
    // The last run failed without a usable answer from the server (it could not be reached):
    // the task starts again once the service answers again, once.
    bool failed_unanswered = false;
};

struct TaskEntry {
    EngineSlot slot;
    DownloadTask task;
};

class TaskTable {
  public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // Takes the table lock, waiting without time-out.
    [[nodiscard]] Lock lock() const { return Lock(mutex_); }

    // Everything below expects the lock held by the caller.

    // Number of entries; positions run from 1 to this value.
    std::size_t task_count() const { return entries_.size(); }
    // The entry at a 1-based position; null outside 1 .. task_count(). Valid while the lock
    // is held and the entry is not removed.
    TaskEntry* at(std::size_t position) {
        return position >= 1 && position <= entries_.size() ? entries_[position - 1].get()
                                                            : nullptr;
    }
    // The first entry, in table order, whose task id equals `task_id` byte for byte. Constant
    // time (an index by id), so loading or updating 10,000 tasks is not quadratic.
    TaskEntry* find_task(std::string_view task_id);
    // Appends an entry; returns it (at position task_count()).
    TaskEntry& append(TaskEntry entry);
    // Removes the first entry with the id and hands it back (null when there is none), so the
    // caller decides when its engine record goes away.
    std::unique_ptr<TaskEntry> remove(std::string_view task_id);

    // Entries whose `running` is set, as counted by the start and the scheduler.
    int running_count() const { return running_count_; }
    void set_running_count(int count) { running_count_ = count; }
    // The concurrency limit of the dispatcher (the max_down_num setting).
    int max_running() const { return max_running_; }
    void set_max_running(int limit) { max_running_ = limit; }

  private:
    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<TaskEntry>> entries_;  // in order of addition
    // Each task id present -> the first entry with it. An entry's id does not change while it
    // is in the table.
    std::unordered_map<std::string, TaskEntry*> first_by_id_;
    int running_count_ = 0;
    int max_running_ = 5;
};

}  // namespace zemlo::download
