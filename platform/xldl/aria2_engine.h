// The engine behind the eight XL_ functions: a table of task handles and one libaria2 session.
//
// Thread discipline: libaria2 is not thread-safe, so the session is created, driven
// (`aria2::run`), asked and shut down only by the engine's own session thread. Callers on any
// thread never touch it: they put commands (add, unpause, pause, remove) on a queue that the
// session thread drains between two runs of the session, and they read task state from the
// report the session thread publishes after each run. `mutex_` guards the handle table, each
// task's report and the queue; no call waits for the network.
//
// Reports and commands: a task's report is refreshed from the session only while none of its
// commands is still queued, so a query never shows a state older than the caller's last
// command. Starting a stopped task shows it running at once (the session reports waiting or
// active right after); a stop shows running until the session has really stopped it.
//
// Preparing a download: before the session sees a task (its first start), a helper thread
// walks the URL's redirects (redirect_check.h: no cookie to another origin, no https to http)
// and claims the file it writes (target_claim.h: a new regular file, never through a link).
// Until that is done the task's later commands wait in order on the session thread; the
// session itself goes on running the other downloads.
//
// Mapping of the session's download states onto `stat`: active and waiting 3, paused 2,
// complete 4, error 1 (with aria2's error code as `fail_code`), removed 2.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/xldl/redirect_check.h"
#include "platform/xldl/task_report.h"
#include "platform/xldl/task_request.h"

namespace zemlo::xldl {

class Aria2Engine {
  public:
    Aria2Engine() = default;
    // Options of the redirect check (tests trust their own certificate authority).
    explicit Aria2Engine(RedirectCheckOptions redirects) : redirects_(std::move(redirects)) {}
    ~Aria2Engine();
    Aria2Engine(const Aria2Engine&) = delete;
    Aria2Engine& operator=(const Aria2Engine&) = delete;

    // Starts the session thread and waits until the session exists. True when the engine
    // runs (also when it already did).
    bool init();
    // Stops every transfer (aria2 keeps its resume files), ends the session and forgets all
    // tasks. Does nothing when the engine does not run.
    void uninit();

    // A new task, stopped; the session learns of it at its first start. 0 when the engine
    // does not run. `origin` is the address of the
    // record the task was created from; it only helps to find the task again in
    // delete_temp_files.
    std::uint32_t create(const TaskRequest& request, const void* origin);
    bool start(std::uint32_t handle);
    bool stop(std::uint32_t handle);
    bool remove(std::uint32_t handle);
    std::optional<TaskReport> query(std::uint32_t handle) const;

    // The session's overall download limit, bytes per second (0: none). Kept when the engine
    // does not run, for the next session; applied by the session thread between two runs.
    void set_speed_limit(std::int64_t bytes_per_second);

    // Removes the unfinished file and aria2's resume file ("<file>.aria2") of the task made
    // from `request`: the file a live task created from `origin` with the same request
    // resolved to; when no live task knows one (after a restart), the file the request names,
    // but only when its owner record ("<file>.xlowner", written when the engine first writes
    // a file) names the request's URL. A file is removed only while its resume file exists,
    // so a completed file, a file the engine did not write and another task's file are never
    // touched. Meant for stopped tasks. True when something was removed.
    bool delete_temp_files(const TaskRequest& request, const void* origin);

  private:
    struct Task {
        TaskRequest request;
        const void* origin = nullptr;
        std::int32_t check = 0;  // 0 or the XLDL_FAIL_ code of an unusable request
        TaskReport report;
        std::string path;    // full path of the file written, once aria2 has resolved it
        int pending = 0;     // commands queued for this task and not yet applied
        bool added = false;  // handed to the session (at the first start)
        std::string claimed;  // the new empty file made for the session's first run; removed
                              // when the run fails before writing to it
    };
    enum class Kind { Add, Unpause, Pause, Remove };
    struct Command {
        Kind kind;
        std::uint32_t handle;
        TaskRequest request;  // Add only
    };
    struct Observed;
    // A task being prepared for the session, and the commands that came for it meanwhile.
    struct Prepared {
        TaskRequest request;       // URL, cookie and file name as the session gets them
        bool resume = false;       // an earlier run's file is resumed
        std::int32_t fail_code = 0;
    };
    // The helper thread sets `prepared` and only then tells the session thread, so a wake-up
    // always finds the value; the thread is joined when the value is taken (or at the end).
    struct Parked {
        std::future<Prepared> prepared;
        std::thread worker;
        std::deque<Command> held;
        Parked() = default;
        Parked(Parked&&) = default;
        ~Parked() {
            if (worker.joinable()) worker.join();
        }
    };
    Prepared prepare(TaskRequest request);
    void settle(void* session);  // session thread: adds the prepared tasks

    void session_main(std::promise<bool>* started);
    void apply(void* session, const Command& command);
    bool publish(void* session);
    void enqueue(Command command);  // mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint32_t, Task> tasks_;
    std::deque<Command> queue_;
    std::uint32_t next_handle_ = 1;
    bool running_ = false;
    bool stopping_ = false;
    bool prepared_ready_ = false;  // a preparation ended since the session thread last looked
    std::int64_t speed_limit_ = 0;      // bytes per second, 0: none
    bool speed_limit_changed_ = false;  // since the session thread last applied it
    std::atomic<bool> abort_preparing_{false};
    RedirectCheckOptions redirects_;
    std::thread thread_;
    std::mutex lifecycle_;  // serialises init and uninit

    // Session thread only.
    std::unordered_map<std::uint32_t, std::uint64_t> gids_;
    std::vector<std::uint64_t> draining_;  // removed downloads the session has yet to let go
    std::map<std::uint32_t, Parked> parked_;
};

}  // namespace zemlo::xldl
