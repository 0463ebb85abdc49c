// The operations on download tasks: adding, finding, status and progress changes, removal,
// and the start-up load of the stored list. They keep the task table, the task store, the
// engines and the transfer-list page in step.
//
// Threads: page calls are made only from the user-interface thread, so add_task, show_status,
// set_progress, remove_task and load_tasks run there. set_status_in_memory may be called from
// any thread (the dispatcher uses it). Table access always holds the table lock, taken before
// the store lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "download/clock.h"
#include "download/download_engine.h"
#include "download/download_settings.h"
#include "download/download_task.h"
#include "download/download_ui.h"
#include "download/task_store.h"
#include "download/task_table.h"

namespace zemlo::download {

// The toast texts for a task list that could not be loaded as stored.
inline constexpr std::string_view kStoreUnreadableText = "无法读取下载列表文件";
// `count` damaged records were left out and kept in down_list.dat.bad.
std::string store_set_aside_text(std::size_t count);
// The notice of a load that set the whole file aside under `name`.
std::string store_file_set_aside_text(const std::string& name);

class TaskModel {
  public:
    struct Collaborators {
        TaskTable& table;
        TaskStore& store;
        EngineSet engines;
        const DownloadSettings& settings;
        TransferPage& page;
        Toaster& toaster;
        const Clock& clock;
        // Lets pending user-interface events run between two loaded tasks; may be empty.
        std::function<void()> pump_events;
    };

    explicit TaskModel(Collaborators c);

    TaskTable& table() { return table_; }
    TaskStore& store() { return store_; }
    const EngineSet& engines() const { return engines_; }
    TransferPage& page() { return page_; }

    // Adds a task: an empty id is replaced by a new one; the file name is made one path
    // component. The entry is appended and, when its progress is below 100, its engine task is
    // created with the engine the engine setting names, all under the table lock. Then the row
    // goes to the page, the record to the store (when `persist`), and a status other than
    // Waiting and a progress other than 0 are shown. Returns the task id.
    std::string add_task(DownloadTask task, bool persist);

    // Sets the status of the task in the table only.
    void set_status_in_memory(std::string_view task_id, std::int32_t status);

    // Shows a status on the page: Failed is sent as code 2 with the label "下载失败".
    void show_status(std::string_view task_id, std::int32_t status);

    // Writes the progress to the stored record and shows it on the page. The in-memory
    // progress stays the value the task was added or loaded with.
    void set_progress(std::string_view task_id, std::int32_t percent);

    // Removes the task from the table, the store and the page; with `delete_file` also deletes
    // the task's file (failures ignored). Neither stops nor discards the engine task: callers
    // do that first where needed. An unknown id changes nothing.
    void remove_task(std::string_view task_id, bool delete_file);

    // The start-up load when the transfer-list page's document is ready. The first call adds
    // every stored task (Suspended becomes Waiting, Downloading becomes Paused; the file keeps
    // the old value) without storing it again, and shows a toast when the file had to be set
    // aside or repaired. A later call (the page was loaded again and is empty) adds nothing to
    // the table: it sends the rows, statuses and progress of the tasks the table holds.
    void load_tasks();

  private:
    void show_row(const TaskEntry& entry);

    TaskTable& table_;
    TaskStore& store_;
    EngineSet engines_;
    const DownloadSettings& settings_;
    TransferPage& page_;
    Toaster& toaster_;
    const Clock& clock_;
    std::function<void()> pump_events_;
    bool loaded_ = false;
};

// What the scheduler passes to an engine for a task.
inline EngineTaskSpec engine_spec(const DownloadTask& task) {
    return EngineTaskSpec{task.url, task.filename, task.save_path, task.cookie, task.task_id};
}

}  // namespace zemlo::download
