// The download scheduler: moves tasks through their life.
//
//  - The dispatcher, a loop on a worker thread: once a second, and at once when woken (a task
//    was added), it starts waiting tasks, in table order, while fewer than `max_running` tasks
//    run. A cycle starts as many as the free slots allow, so five downloads asked for at once
//    run at once instead of starting one per second.
//  - The timer pass, once a second on the user-interface thread: queries the engine of every
//    running task and turns the report into status changes, progress, speed, the failure log,
//    failure notices and automatic restarts.
//  - The task commands of the transfer list (start, pause, delete) and the stop of all running
//    tasks at exit.
//
// Threads and locks: the dispatcher runs on its own worker thread and touches only the table
// (under its lock) and the engine's start; everything else runs on the user-interface thread.
// Every operation holds the table lock while it touches the table or calls an engine; the lock
// is re-entrant, so start_task inside the timer pass works. The timer pass holds it for the
// whole pass, including its store writes (store lock taken inside) and page calls.
//
// Choices where the behaviour was open:
//  - start_task ignores a task that is already running (so it is never counted twice, e.g. a
//    user start of a waiting task followed by the dispatcher's pick), a completed task, a task
//    being deleted and a task without an engine task. A start of a running task whose pause is
//    still under way is remembered and carried out when the engine reports the stop (a later
//    pause, a deletion, another end of the run or the exit drops it).
//  - pause_task of a task that is not running pauses it when it is still waiting (or picked but
//    not yet started): status Paused in memory, store and page, and the dispatcher leaves it
//    alone until the user starts it. Any other pause of a task that is not running, and a
//    pause of a task being deleted, is ignored.
//  - The dispatcher picks only waiting tasks that are not running, and starts the picked task
//    only when it is still the picked one (not paused or deleted in between).
//  - A task deleted while running is removed when its engine reports the end of the run,
//    whichever it is: Stopped or Failed (unfinished files discarded by the engine) or Completed
//    (the finished file deleted). It is never restarted or kept.
//  - Removing a running task from the list stops its engine task and gives back its running
//    slot (see remove_from_list).
//  - A running task whose engine gives no valid report for kPassesWithoutReport passes in a
//    row (30 s; the second engine before it was initialised) fails with kNoReportFailure, by
//    the usual failure rule, instead of holding a running slot forever.
//  - A task being deleted when the program exits is finished during the exit stop: after the
//    wait its unfinished files are discarded and its record dropped, so it never comes back.
//  - Files: the scheduler deletes only a finished file (a completed task), and moves it to the
//    desktop's trash rather than deleting it (TaskModel::discard_finished_file): where no
//    trash can take it, the user is asked, and a file the user keeps keeps its task in the
//    list. Unfinished data is removed by the engine's discard, which knows what it wrote. A report
//    naming the file the engine really writes (a numbered name) is adopted by the task, in memory
//    and store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "download/download_settings.h"
#include "download/download_ui.h"
#include "download/failure_log.h"
#include "download/task_model.h"
#include "download/task_outcomes.h"
#include "download/worker_pool.h"

namespace zemlo::download {

// The failure code of a running task whose engine gave no valid report for
// kPassesWithoutReport timer passes in a row (engine codes stay below 2000 or use 2001-2002).
inline constexpr std::int32_t kNoReportFailure = 2003;
inline constexpr int kPassesWithoutReport = 30;

// Notices for a failed download, after the first 12 bytes (GB18030) of the file name.
inline constexpr std::string_view kRetryNotice = "下载出错，正在重试";
inline constexpr std::string_view kFailedNotice = "下载失败";
// The failure text of a download whose finished file did not match the digest its server
// stated (kFailDigest).
inline constexpr std::string_view kDigestNotice = "文件校验失败";
// The question before closing while tasks run.
inline constexpr std::string_view kCloseQuestion = "当前还有任务正在下载，确定关闭吗";

class Scheduler {
  public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // `sleep` waits in stop_all_on_exit (default: this thread sleeps).
    Scheduler(TaskModel& model, const DownloadSettings& settings, FailureLog& log, Toaster& toaster,
              Sleep sleep = {});
    // Ends the dispatcher loop and waits until it has left.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // One dispatcher cycle without its wait: picks and starts at most one waiting task.
    // Returns the id of the started task, or "" when none was started.
    std::string dispatch_once();

    // One dispatcher cycle without its wait: starts waiting tasks (dispatch_once) until none
    // starts. Returns the number started.
    int dispatch_cycle();
    // Lets the dispatcher loop run its next cycle now instead of at the end of its wait.
    void wake_dispatcher();

    // Posts the dispatcher loop (a cycle every second until stop_dispatcher) to `pool`.
    bool post_dispatcher(WorkerPool& pool);
    // Ends the dispatcher loop and waits until it has left; the pool thread is then free.
    void stop_dispatcher();

    // Starts calling timer_pass every second on the user-interface thread.
    void start_timer(UiTimer& timer);
    // One timer pass. User-interface thread.
    void timer_pass();

    // The transfer-list commands "start", "pause", "delete" and "del_list".
    void start_task(std::string_view task_id);
    void pause_task(std::string_view task_id);
    void delete_task(std::string_view task_id);
    // Removes a task from the list and keeps its file. A running task's engine task is stopped
    // first and its running slot given back, so no download goes on that nothing shows, counts
    // or stops at exit.
    void remove_from_list(std::string_view task_id);

    // At exit, before the engines shut down: hides the download window, pauses every running
    // task in table order and, when there were any, waits 3000 ms. Then each of them is queried
    // once more: one the engine reports Completed (it completed before or during the stop, also
    // when the stop came during its final rename) is stored Completed with progress 100 and
    // its engine task finished; any other is stored Paused with the last progress the engine
    // reports (a failure is logged), its files left for the next start to resume. A task being
    // deleted is finished instead: a completed one removed with its file, any other with its
    // unfinished files discarded; its record is dropped either way.
    void stop_all_on_exit(const std::function<void()>& hide_window);

    // The service answers again after an outage: every task whose last run failed without a
    // usable answer from the server (the HTTP engine's kHttpFailServer, or kHttpFailWrite of
    // a body cut short, which a failed write shares) and that still waits as failed is
    // queued again (Waiting, in memory, store and page) for the dispatcher, once for each
    // such failure. User-interface thread.
    void restart_unanswered_tasks();

    // The main window's close: true when no task runs or the user agrees to close anyway.
    bool may_close(YesNoQuestion& question);

    // Who hears of completed and failed runs (the desktop's notifications); null for nobody.
    // Set before the timer starts.
    void set_outcomes(TaskOutcomes* outcomes) { outcomes_ = outcomes; }

  private:
    enum class PassEnd { Continue, Stop };
    PassEnd handle_report(TaskEntry& entry, const EngineReport& report);
    void finish_deleted(TaskEntry& entry, const std::string& id, EngineState state);
    void handle_failure(TaskEntry& entry, const std::string& id, std::int32_t failure_code);
    // The end of a run: the entry no longer runs, no stop is pending and no start waits for it.
    void end_run(TaskEntry& entry);
    // After the exit wait: the task that was running is recorded as the engine reports it.
    void finish_on_exit(TaskEntry& entry, const std::string& id);
    void run_dispatcher();
    void add_running(int delta);
    DownloadEngine* engine_of(const TaskEntry& entry) const;

    TaskModel& model_;
    TaskTable& table_;
    const DownloadSettings& settings_;
    FailureLog& log_;
    Toaster& toaster_;
    Sleep sleep_;
    TaskOutcomes* outcomes_ = nullptr;

    // Dispatcher loop control.
    std::mutex loop_mutex_;
    std::condition_variable loop_cv_;
    bool loop_stop_ = false;
    bool loop_wake_ = false;
    bool loop_running_ = false;
};

}  // namespace zemlo::download
