/*
 * Turns a command word from the page into a scheduler call or an action on one task. Pausing,
 * starting, removing and deleting go straight to the scheduler with no table lock taken here,
 * while opening and force-finishing lock the table, look the task up and act before the lock is
 * released.
 */
#include "download/list_commands.h"

#include "download/player_launch.h"
#include "download/task_text.h"

namespace zemlo::download {

void ListCommands::file_menu(std::string_view command, std::string_view task_id) {
    if (command == "pause") {
        scheduler_.pause_task(task_id);
    } else if (command == "start") {
        scheduler_.start_task(task_id);
    } else if (command == "del_list") {
        scheduler_.remove_from_list(task_id);
    } else if (command == "delete") {
        scheduler_.delete_task(task_id);
    } else if (command == "open_file") {
        open_file(task_id);
    } else if (command == "open_dir") {
        open_dir(task_id);
    } else if (command == "force_finish") {
        force_finish(task_id);
    }
}

void ListCommands::open_file(std::string_view task_id) {
    TaskTable& table = model_.table();
    auto lock = table.lock();
    const TaskEntry* entry = table.find_task(task_id);
    if (!entry) return;
    // This refers to the table's own entry, so the lock has to stay held until the launcher call
    // has returned.
    const DownloadTask& task = entry->task;
    const std::string path = task_file_path(task.save_path, task.filename);
    if (task.filetype == "1") {
        launcher_.play(task.filename, path, std::string(kLocalFileCookie));
    } else {
        launcher_.open_path(path);
    }
}

void ListCommands::open_dir(std::string_view task_id) {
    TaskTable& table = model_.table();
    auto lock = table.lock();
    const TaskEntry* entry = table.find_task(task_id);
    if (!entry) return;
    const DownloadTask& task = entry->task;
    launcher_.show_in_folder(task_file_path(task.save_path, task.filename), task.save_path);
}

void ListCommands::force_finish(std::string_view task_id) {
    TaskTable& table = model_.table();
    auto lock = table.lock();
    TaskEntry* entry = table.find_task(task_id);
    // engine_task is dereferenced below, so a task that has none must leave here.
    if (!entry || !entry->slot.engine_task) return;
    if (entry->slot.engine_kind == kSecondEngineKind) return;
    // The HTTP engine pointer may be null, and then nothing is stopped.
    if (DownloadEngine* engine = model_.engines().http) engine->stop(*entry->slot.engine_task);
}

}  // namespace zemlo::download
