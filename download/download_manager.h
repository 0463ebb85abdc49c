// The download manager as the program runs it: the task store, the failure log, the segmented
// HTTP engine, the task model, the scheduler, the list commands and the dispatcher's pool, built
// in that order on the process-wide task table and the second engine.
//
// Construction is the download window's part of start-up after its view exists: the HTTP engine
// is initialised (its segment pool and monitor thread start), the running count is set to 0,
// and `dispatch_pool` is created (user-interface events keep running while its threads start)
// with the dispatcher loop posted to it. Then the stored list's load begins on another thread
// of that pool, once, whatever the list page does (TaskModel::load_stored_list): its rows reach
// the page batch by batch through the user-interface thread. The window then starts the timer
// (start_timer), sends the rows at each document ready (document_ready) and hands the page's
// commands to file_menu.
//
// Page calls go through one BatchedPage: the calls of a timer pass, of a document ready and of
// each batch of the stored-list load reach the page in one script run each.
//
// Exit: stop_all_on_exit ends the stored-list load (after the batch under way) and stops the
// dispatcher first, pauses every running task, waits 3 s when there was one and records each of
// them as its engine then reports it; it runs before the second engine shuts down. Destruction
// then ends the dispatcher, releases the engine records of the table and stops the HTTP engine
// (its state files stay, so the next start resumes).
//
// Thread: the user-interface thread, except the dispatcher's own loop and the stored-list load.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/command_actions.h"
#include "bridge/ui_thread.h"
#include "download/download_engine.h"
#include "download/download_settings.h"
#include "download/download_ui.h"
#include "download/failure_log.h"
#include "download/list_commands.h"
#include "download/page_batch.h"
#include "download/scheduler.h"
#include "download/task_model.h"
#include "download/task_store.h"
#include "download/task_table.h"
#include "download/worker_pool.h"
#include "platform/os/clock.h"

// Kept out of this header: the HTTP engine's headers clash with the Qt keyword macros of the
// user-interface code that includes this one.
namespace zemlo::download {
class HttpEngine;
}

namespace zemlo::download {

class DownloadManager {
  public:
    struct Collaborators {
        TaskTable& table;
        DownloadEngine& second_engine;  // engine setting "xl"
        const DownloadSettings& settings;
        TransferPage& page;  // the transfer-list view
        Toaster& toaster;
        const os::Clock& clock;
        DesktopLauncher& launcher;
        // `删除` of a finished task: the desktop's trash, and the question where none can be used.
        FileTrash& trash;
        YesNoQuestion& question;
        // The task store (down_list.dat) and the failure log (down_err.dat).
        std::filesystem::path task_list;
        std::filesystem::path failure_log;
        // down_xc_num, read on the HTTP engine's start threads (any thread).
        std::function<int()> segments_per_task;
        // retry_num, read by the HTTP engine when a transfer fails (any thread).
        std::function<int()> retries_per_failure;
        // Threads of the HTTP engine's segment pool.
        int segment_threads = 55;
        // Lets pending user-interface events run while the pool starts.
        std::function<void()> pump_events;
        // Where the stored-list load hands its rows to the user-interface thread.
        bridge::UiThread& ui_thread;
        // Sleep of the 3 s exit wait (default: this thread sleeps).
        Scheduler::Sleep sleep;
        // Hears of completed and failed runs; null for nobody.
        TaskOutcomes* outcomes = nullptr;
    };

    // Threads of the HTTP engine's `segment_pool`.
    static constexpr int kSegmentThreads = 55;
    // Threads of `dispatch_pool`.
    static constexpr int kDispatchThreads = 10;

    explicit DownloadManager(Collaborators c);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Calls timer_pass every second on the user-interface thread (the download window's timer).
    void start_timer(UiTimer& timer);
    // One timer pass, its page calls in one script run.
    void timer_pass();
    // The list page's document is ready (its first load or a reload): the rows of every task
    // the table holds, in one script run. Loads nothing.
    void document_ready();
    // Waits until the stored-list load has ended; with `cancel` it ends after the batch under
    // way. User-interface thread.
    void wait_for_load(bool cancel = false);
    // The page's `file_menu` call.
    void file_menu(std::string_view command, std::string_view task_id);
    // The speed limit of all downloads together, KiB/s (0: none), for both engines; applies
    // at once to running downloads.
    void set_speed_limit(int kib_per_second);

    // The router's `download`: adds the task (the router shows the toast) and wakes the
    // dispatcher, so a waiting task starts at once. Returns its id.
    std::string add_task(const bridge::AddTaskRequest& request);
    // The service answers again after an outage (Scheduler::restart_unanswered_tasks).
    void restart_unanswered_tasks();
    // The router's `play`: starts the player.
    void play(const std::string& name, const std::string& location, const std::string& cookie);

    // At exit, before the second engine shuts down (see above).
    void stop_all_on_exit(const std::function<void()>& hide_window);
    // Running tasks, for the exit question.
    int running_count();

    TaskModel& model() { return model_; }
    Scheduler& scheduler() { return scheduler_; }
    HttpEngine& http_engine() { return *http_; }
    TaskStore& store() { return store_; }

  private:
    TaskTable& table_;
    DesktopLauncher& launcher_;
    DownloadEngine& second_engine_;
    BatchedPage page_;
    TaskStore store_;
    FailureLog log_;
    std::unique_ptr<HttpEngine> http_;
    TaskModel model_;
    Scheduler scheduler_;
    ListCommands commands_;
    bridge::UiThread& ui_thread_;
    // Work posted to the user-interface thread runs only while this manager exists.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The stored-list load: asked to end, and running.
    std::atomic<bool> load_cancel_{false};
    std::mutex load_mutex_;
    std::condition_variable load_cv_;
    bool load_running_ = false;
    // Last: its threads end (the dispatcher loop and the load ended first) before anything
    // above goes.
    WorkerPool dispatch_pool_;
};

}  // namespace zemlo::download
