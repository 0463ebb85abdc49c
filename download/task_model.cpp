#include "download/task_model.h"

#include <unistd.h>

#include "download/page_scripts.h"
#include "download/task_text.h"

namespace zemlo::download {

TaskModel::TaskModel(Collaborators c)
    : table_(c.table),
      store_(c.store),
      engines_(c.engines),
      settings_(c.settings),
      page_(c.page),
      toaster_(c.toaster),
      clock_(c.clock),
      pump_events_(std::move(c.pump_events)) {}

std::string TaskModel::add_task(DownloadTask task, bool persist) {
    task.filename = safe_file_name(task.filename);
    {
        auto lock = table_.lock();
        if (task.task_id.empty()) task.task_id = make_task_id(clock_);
        TaskEntry entry;
        entry.task = task;
        entry.slot.shown_progress = task.progress;
        TaskEntry& added = table_.append(std::move(entry));
        // The engine task exists before the lock is released, so the dispatcher may pick the
        // new task at its next cycle.
        if (task.progress < 100) {
            std::string kind = settings_.engine();
            if (DownloadEngine* engine = engines_.for_kind(kind)) {
                added.slot.engine_task = engine->create(engine_spec(task));
                if (added.slot.engine_task) added.slot.engine_kind = std::move(kind);
            }
        }
    }
    page_.run_script(
        add_list_script(task.task_id, task.filename, size_text(task.filesize), task.filetype));
    if (persist) store_.store_add(task);
    if (task.status != static_cast<std::int32_t>(TaskStatus::Waiting)) {
        set_status_in_memory(task.task_id, task.status);
        show_status(task.task_id, task.status);
    }
    // Shown only: the record holds this progress already (just added, or loaded from it).
    if (task.progress != 0) {
        page_.run_script(set_progress_script(task.task_id, task.progress));
    }
    return task.task_id;
}

void TaskModel::set_status_in_memory(std::string_view task_id, std::int32_t status) {
    auto lock = table_.lock();
    if (TaskEntry* entry = table_.find_task(task_id)) entry->task.status = status;
}

void TaskModel::show_status(std::string_view task_id, std::int32_t status) {
    const std::int32_t code = status == static_cast<std::int32_t>(TaskStatus::Failed)
                                  ? static_cast<std::int32_t>(TaskStatus::Paused)
                                  : status;
    page_.run_script(set_status_script(task_id, std::to_string(code), status_label(status)));
}

void TaskModel::set_progress(std::string_view task_id, std::int32_t percent) {
    store_.store_update(task_id, 0, false, percent, true);
    page_.run_script(set_progress_script(task_id, percent));
}

void TaskModel::remove_task(std::string_view task_id, bool delete_file) {
    auto lock = table_.lock();
    // Destroyed under the lock: the engine record's release is an engine call like the others.
    std::unique_ptr<TaskEntry> removed = table_.remove(task_id);
    if (!removed) return;
    const std::string id = removed->task.task_id;
    const std::string file = task_file_path(removed->task.save_path, removed->task.filename);
    store_.store_delete(id);
    page_.run_script(remove_item_script(id));
    if (delete_file) ::unlink(file.c_str());
}

void TaskModel::show_row(const TaskEntry& entry) {
    const DownloadTask& task = entry.task;
    page_.run_script(
        add_list_script(task.task_id, task.filename, size_text(task.filesize), task.filetype));
    if (task.status != static_cast<std::int32_t>(TaskStatus::Waiting)) {
        show_status(task.task_id, task.status);
    }
    if (entry.slot.shown_progress != 0) {
        page_.run_script(set_progress_script(task.task_id, entry.slot.shown_progress));
    }
}

std::string store_set_aside_text(std::size_t count) {
    return "下载列表中有" + std::to_string(count) + "条记录已损坏，已另存为down_list.dat.bad";
}

std::string store_file_set_aside_text(const std::string& name) {
    return "下载列表文件异常，已整个另存为" + name + "，列表从空开始";
}

void TaskModel::load_tasks() {
    if (loaded_) {
        auto lock = table_.lock();
        for (std::size_t i = 1; i <= table_.task_count(); ++i) show_row(*table_.at(i));
        return;
    }
    loaded_ = true;
    StoreLoad load = store_.store_load_all();
    switch (load.problem) {
        case StoreProblem::None:
            break;
        case StoreProblem::Unreadable:
            toaster_.show_toast(kStoreUnreadableText, true, Toaster::kDefaultSeconds);
            break;
        case StoreProblem::RecordsSetAside:
            toaster_.show_toast(store_set_aside_text(load.set_aside), true,
                                Toaster::kDefaultSeconds);
            break;
        case StoreProblem::FileSetAside:
            toaster_.show_toast(store_file_set_aside_text(load.set_aside_file), true,
                                Toaster::kDefaultSeconds);
            break;
    }
    for (DownloadTask& task : load.tasks) {
        if (task.status == static_cast<std::int32_t>(TaskStatus::Suspended)) {
            task.status = static_cast<std::int32_t>(TaskStatus::Waiting);
        } else if (task.status == static_cast<std::int32_t>(TaskStatus::Downloading)) {
            task.status = static_cast<std::int32_t>(TaskStatus::Paused);
        }
        add_task(std::move(task), false);
        if (pump_events_) pump_events_();
    }
}

}  // namespace zemlo::download
