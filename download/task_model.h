// The operations on download tasks: adding, finding, status and progress changes, removal,
// and the start-up load of the stored list. They keep the task table, the task store, the
// engines and the transfer-list page in step.
//
// The stored list is loaded once, when the download window is created, whatever the list page
// does: load_stored_list reads the store and adds the stored tasks on a thread of its own, and
// hands each batch's rows to the user-interface thread (show_loaded_rows). The page's document
// ready (page_ready) only sends rows: every row of the table, once per document. A row is sent
// only to a document that is ready, and each entry remembers whether its row went to the
// current document, so a batch that arrives after a document ready sends no row twice and an
// entry added before the first document ready is shown by it. A load never adds a task whose
// id the table already holds (a task the page's download command added meanwhile, a record
// stored twice).
//
// Threads: page calls are made only from the user-interface thread, so add_task, show_status,
// set_progress, remove_task, page_ready and show_loaded_rows run there. load_stored_list runs
// on a thread of its own and makes no page call. set_status_in_memory may be called from any
// thread (the dispatcher uses it). Table access always holds the table lock, taken before the
// store lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_engine.h"
#include "download/download_settings.h"
#include "download/download_task.h"
#include "download/download_ui.h"
#include "download/task_store.h"
#include "download/task_table.h"
#include "platform/os/clock.h"

namespace zemlo::download {

// The toast texts for a task list that could not be loaded as stored.
inline constexpr std::string_view kStoreUnreadableText = "无法读取下载列表文件";
// The question before a finished file that no trash can take is deleted for good, after its
// name.
inline constexpr std::string_view kDeleteWithoutTrashQuestion =
    "无法移到回收站，要彻底删除此文件吗？";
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
        const os::Clock& clock;
        // Where a deleted task's finished file goes, and who is asked when it cannot.
        FileTrash& trash;
        YesNoQuestion& question;
    };

    // Runs a piece of work on the user-interface thread (later, in the order handed over).
    using PostToUi = std::function<void(std::function<void()>)>;
    // Stored tasks added to the table under one hold of the table lock.
    static constexpr std::size_t kLoadBatch = 500;

    explicit TaskModel(Collaborators c);

    TaskTable& table() { return table_; }
    TaskStore& store() { return store_; }
    const EngineSet& engines() const { return engines_; }
    TransferPage& page() { return page_; }

    // Adds a task: an empty id is replaced by a new one; the file name is made one path
    // component. The entry is appended and, when its progress is below 100, its engine task is
    // created with the engine the engine setting names, all under the table lock. Then the
    // record goes to the store (when `persist`) and, once the page's document is ready, the row
    // to the page with a status other than Waiting and a progress other than 0 (before that,
    // the document ready shows it). Returns the task id.
    std::string add_task(DownloadTask task, bool persist);

    // Sets the status of the task in the table only.
    void set_status_in_memory(std::string_view task_id, std::int32_t status);

    // Shows a status on the page: Failed is sent as code 2 with the label "下载失败".
    void show_status(std::string_view task_id, std::int32_t status);

    // Writes the progress to the stored record and shows it on the page. The in-memory
    // progress stays the value the task was added or loaded with.
    void set_progress(std::string_view task_id, std::int32_t percent);

    // Removes the task from the table, the store and the page; with `delete_file` also its
    // finished file, by discard_finished_file without a question (the delete was asked for
    // while the download ran). Neither stops nor discards the engine task: callers do that
    // first where needed. An unknown id changes nothing.
    void remove_task(std::string_view task_id, bool delete_file);

    // A deleted task's finished file leaves the list's folder: it goes to the desktop's trash,
    // so the delete can be undone. Where no trash can take it, the file is deleted: with
    // `ask`, only when the user says yes to kDeleteWithoutTrashQuestion. Returns false when
    // the user kept the file, true when it is gone (also when it was missing already).
    // User-interface thread, without the table lock held (the question waits for the user).
    bool discard_finished_file(const std::filesystem::path& file, bool ask);

    // The load of the stored list; not on the user-interface thread. Adds every stored task
    // whose id the table does not hold yet, in file order (Suspended becomes Waiting,
    // Downloading becomes Paused; the file keeps the old value), without storing it again, with
    // its engine task from the engine `engine_kind` names when its progress is below 100. Shows
    // a toast when the file had to be set aside or could not be read. The tasks go into the
    // table kLoadBatch at a time; after each batch show_loaded_rows for its ids is handed to
    // `post_to_ui`. A set `cancel` ends the load after the batch under way.
    void load_stored_list(const std::string& engine_kind, const PostToUi& post_to_ui,
                          const std::atomic<bool>* cancel = nullptr);
    // Sends the rows of loaded tasks that the page's current document has not got yet (none
    // before the first document ready).
    void show_loaded_rows(const std::vector<std::string>& task_ids);
    // The list page's document is ready (its first load or a reload, the page then empty):
    // sends the row, status and progress of every task the table holds.
    void page_ready();

  private:
    // Appends the entry of `task` with its engine task (when its progress is below 100) from
    // `engine`, made under the same hold of the table lock. Returns it.
    TaskEntry& append_entry(const DownloadTask& task, DownloadEngine* engine,
                            const std::string& engine_kind);
    void show_row(TaskEntry& entry);

    TaskTable& table_;
    TaskStore& store_;
    EngineSet engines_;
    const DownloadSettings& settings_;
    TransferPage& page_;
    Toaster& toaster_;
    const os::Clock& clock_;
    FileTrash& trash_;
    YesNoQuestion& question_;
    // The list page's current document is ready for rows. User-interface thread.
    bool page_ready_ = false;
};

// What the scheduler passes to an engine for a task.
inline EngineTaskSpec engine_spec(const DownloadTask& task) {
    return EngineTaskSpec{task.url, task.filename, task.save_path, task.cookie, task.task_id};
}

}  // namespace zemlo::download
