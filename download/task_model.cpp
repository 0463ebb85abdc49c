/*
 * Carries a download task along one path, whether it was just added or comes from the stored list:
 * append_entry puts it in the table with its engine task, then show_row sends its row to the page.
 * Rows of tasks added before the first document ready wait in the table until page_ready sends
 * them. The load hands over task ids, not entries, and show_loaded_rows looks each one up again,
 * since a task may be removed in between.
 */
#include "download/task_model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "download/page_scripts.h"
#include "download/task_text.h"
#include "platform/os/number_text.h"

namespace zemlo::download {

// All but the engine set are held by reference and must outlive the model.
TaskModel::TaskModel(Collaborators c)
    : table_(c.table),
      store_(c.store),
      engines_(c.engines),
      settings_(c.settings),
      page_(c.page),
      toaster_(c.toaster),
      clock_(c.clock),
      trash_(c.trash),
      question_(c.question) {}

// The returned reference is used after the lock taken here is gone, so a caller must hold the
// table lock itself. That makes this lock a nested one, which the same thread must be able to take
// twice.
TaskEntry& TaskModel::append_entry(const DownloadTask& task, DownloadEngine* engine,
                                   const std::string& engine_kind) {
    auto lock = table_.lock();
    TaskEntry entry;
    entry.task = task;
    entry.slot.shown_progress = task.progress;
    TaskEntry& added = table_.append(std::move(entry));
    // The engine task exists before the lock is released, so the dispatcher may pick the new
    // task at its next cycle.
    if (task.progress < 100 && engine) {
        added.slot.engine_task = engine->create(engine_spec(task));
        // Without an engine task the entry stays in the table, with no engine kind recorded.
        if (added.slot.engine_task) added.slot.engine_kind = engine_kind;
    }
    return added;
}

std::string TaskModel::add_task(DownloadTask task, bool persist) {
    task.filename = safe_file_name(task.filename);
    auto lock = table_.lock();
    if (task.task_id.empty()) task.task_id = make_task_id(clock_);
    const std::string kind = settings_.engine();
    TaskEntry& added = append_entry(task, engines_.for_kind(kind), kind);
    if (persist) store_.store_add(task);
    if (page_ready_) show_row(added);
    return task.task_id;
}

void TaskModel::set_status_in_memory(std::string_view task_id, std::int32_t status) {
    auto lock = table_.lock();
    if (TaskEntry* entry = table_.find_task(task_id)) entry->task.status = status;
}

void TaskModel::show_status(std::string_view task_id, std::int32_t status) {
    // The label below is looked up from the unmapped status; code 2 would read "暂停中".
    const std::int32_t code = status == static_cast<std::int32_t>(TaskStatus::Failed)
                                  ? static_cast<std::int32_t>(TaskStatus::Paused)
                                  : status;
    page_.run_script(set_status_script(task_id, std::to_string(code), status_label(status)));
}

void TaskModel::set_progress(std::string_view task_id, std::int32_t percent) {
    // The 0 is only a filler: with the status flag false, just the progress bytes of the record
    // are written.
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
    // Asking is off because the table lock is still held here, and a question would keep it held
    // until the user answers.
    if (delete_file) discard_finished_file(file, false);
}

bool TaskModel::discard_finished_file(const std::filesystem::path& file, bool ask) {
    struct stat st {};
    // lstat looks at a link itself, so a link whose target is missing still counts as a file to
    // discard.
    if (::lstat(file.c_str(), &st) != 0) return true;
    if (trash_.move_to_trash(file)) return true;
    if (ask && !question_.ask(file.filename().string() + "\n" +
                              std::string(kDeleteWithoutTrashQuestion))) {
        return false;
    }
    ::unlink(file.c_str());
    return true;
}

// The caller holds the table lock and has checked that the document is ready.
void TaskModel::show_row(TaskEntry& entry) {
    const DownloadTask& task = entry.task;
    page_.run_script(
        add_list_script(task.task_id, task.filename, os::size_text(task.filesize), task.filetype));
    if (task.status != static_cast<std::int32_t>(TaskStatus::Waiting)) {
        show_status(task.task_id, task.status);
    }
    // The slot's value is sent because the task's own progress stays as it was when added or
    // loaded.
    if (entry.slot.shown_progress != 0) {
        page_.run_script(set_progress_script(task.task_id, entry.slot.shown_progress));
    }
    entry.slot.row_shown = true;
}

std::string store_set_aside_text(std::size_t count) {
    return "下载列表中有" + std::to_string(count) + "条记录已损坏，已另存为down_list.dat.bad";
}

// The name comes from the store, which picks it: the list file's name with ".large", or ".large.1"
// when that is taken.
std::string store_file_set_aside_text(const std::string& name) {
    return "下载列表文件异常，已整个另存为" + name + "，列表从空开始";
}

void TaskModel::load_stored_list(const std::string& engine_kind, const PostToUi& post_to_ui,
                                 const std::atomic<bool>* cancel) {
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
    DownloadEngine* engine = engines_.for_kind(engine_kind);
    std::vector<EngineTaskSpec> specs;
    for (DownloadTask& task : load.tasks) {
        // A stored name is outside input like a page's: one path component.
        task.filename = safe_file_name(task.filename);
        if (task.status == static_cast<std::int32_t>(TaskStatus::Suspended)) {
            task.status = static_cast<std::int32_t>(TaskStatus::Waiting);
        } else if (task.status == static_cast<std::int32_t>(TaskStatus::Downloading)) {
            task.status = static_cast<std::int32_t>(TaskStatus::Paused);
        }
        // Comes after the name is cleaned, so the engine prepares for the name it will later
        // create. Duplicates are dropped only under the lock below, so a spec may have no
        // creation.
        if (engine && task.progress < 100) specs.push_back(engine_spec(task));
    }
    // What the engine needs from the disk for these tasks is read once, before the table lock
    // is taken, so that each creation under the lock is quick.
    const bool bulk = engine && !specs.empty();
    if (bulk) engine->begin_bulk_create(specs);
    // The lock is released between batches so other threads get a turn: 1200 tasks go in as 0-499,
    // 500-999 and 1000-1199.
    for (std::size_t first = 0; first < load.tasks.size(); first += kLoadBatch) {
        if (cancel && cancel->load()) break;
        const std::size_t end = std::min(first + kLoadBatch, load.tasks.size());
        std::vector<std::string> added;
        {
            auto lock = table_.lock();
            for (std::size_t i = first; i < end; ++i) {
                const DownloadTask& task = load.tasks[i];
                // Of two records with one id the first in the file wins, and a task already in the
                // table is left alone.
                if (table_.find_task(task.task_id)) continue;
                append_entry(task, engine, engine_kind);
                added.push_back(task.task_id);
            }
        }
        if (!added.empty() && post_to_ui) {
            // Posted after the lock is released. The work captures this model, which must still
            // exist when it runs.
            post_to_ui([this, ids = std::move(added)] { show_loaded_rows(ids); });
        }
    }
    // Reached after a cancel too, so a begun bulk creation is ended.
    if (bulk) engine->end_bulk_create();
}

void TaskModel::show_loaded_rows(const std::vector<std::string>& task_ids) {
    if (!page_ready_) return;
    auto lock = table_.lock();
    for (const std::string& id : task_ids) {
        TaskEntry* entry = table_.find_task(id);
        if (entry && !entry->slot.row_shown) show_row(*entry);
    }
}

void TaskModel::page_ready() {
    page_ready_ = true;
    auto lock = table_.lock();
    // Positions count from 1. Rows already shown are sent again, as a reloaded page is empty; the
    // mark show_row leaves keeps a batch still on its way from repeating them.
    for (std::size_t i = 1; i <= table_.task_count(); ++i) show_row(*table_.at(i));
}

}  // namespace zemlo::download
