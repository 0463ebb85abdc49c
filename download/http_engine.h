// The segmented HTTP engine: downloads one URL into one file in 131072-byte segments, several
// of them in flight at once, resumable across runs through a 16-byte state file.
//
// Files of a download, all in its save folder: the target (save folder + file name), the part
// file (target + ".tarvik") that receives the segments and is renamed to the target when every
// segment is written, and the state file (target + ".tarvikcfg": file size and resume offset,
// big-endian) from which a later run continues.
//
// A run: the start procedure (on its own thread) probes the server, chooses the file name (a
// numbered name such as "a（1）.mp4" when the target exists or another download holds the
// name), creates the part file at full size, then hands out `down_xc_num` work items to the
// segment pool. A work item fetches a run of consecutive segments in one ranged request (one
// segment per request when the server does not state the length of a longer run), writes each
// segment as soon as it is whole and checked, and moves on to the next free run. A server that
// ignores byte ranges, or a resource of unknown size, is fetched by one work item as a single
// stream. The monitor thread, once per period, turns the completed segments into speed,
// progress and the resume point, flushes the part file and rewrites the state file; a task
// whose every segment is written is finished at once.
//
// Failures: a segment attempt that fails is retried at once; the sixth failed attempt of a run
// (counted over all segments, cleared only by a completed stop) aborts the task with the first
// failure code of the run. Codes: 2000 no usable answer (probe failed; status other than 200
// or 206; headers that do not describe the bytes asked for), 1000 the part file could not be
// created, 1001 the part file could not be opened or written, or a body was not whole, 1002
// no thread could be created for the start procedure. A
// resource that changes on the server during a run (its validator no longer matches) makes the
// run start over from the probe, at most three times.
//
// Threads and locks: the operations may be called from any thread (the scheduler calls them
// under its table lock). Each task's bookkeeping and part-file writes are guarded by the
// task's own lock; the list lock guards only the list of tasks; lock order: list, task, mapped
// file. Threads: one start thread per start, the segment pool's threads, the monitor thread.
// The destructor ends every transfer at once, joins all threads and closes every file; state
// files stay for a later run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "download/download_engine.h"
#include "download/http_task.h"
#include "download/http_transfer.h"
#include "download/mapped_file.h"
#include "download/worker_pool.h"

namespace zemlo::download {

struct HttpEngineOptions {
    // down_xc_num: work items per task, read when a task starts; values below 1 count as 1.
    // Called on a start thread: it must be safe to call from any thread.
    std::function<int()> segments_per_task = [] { return 5; };
    // Threads of the segment pool, shared by all tasks.
    int pool_threads = 55;
    std::chrono::milliseconds monitor_period{1000};
    HttpTransferLimits limits;
    // Longest run of consecutive segments one request asks for; 1 asks for every segment on
    // its own. Runs shrink towards the end of a file so that the work items end together.
    std::int32_t max_run_segments = 128;
    // Real preallocation of part files. False treats every file system as one without it
    // (sparse part files written with pwrite).
    bool preallocate = true;
    // Writes into fully allocated part files go through a mapped view (MappedFileTable)
    // instead of pwrite.
    bool mapped_writes = false;
};

// What http_query reports.
struct HttpTaskStatus {
    bool ok = false;  // false: no task with that index
    HttpTaskState state = HttpTaskState::New;
    std::int32_t speed = 0;    // bytes completed during the last monitor period
    std::int32_t percent = 0;  // 0 to 100, from the resume point
    std::int32_t fail_code = 0;
    std::int64_t file_size = 0;
    bool size_known = false;
    std::int64_t written_bytes = 0;  // bytes of the segments written so far
    std::string file_name;           // the name the task writes under
};

class HttpEngine final : public DownloadEngine {
  public:
    explicit HttpEngine(HttpEngineOptions options = {});
    ~HttpEngine() override;
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // Appends a task and returns its 1-based index. The file name is made one path component;
    // the save folder gets a trailing "/". A non-empty state file of that name gives the size
    // and the resume offset.
    std::int32_t http_create(const std::string& url, const std::string& cookie,
                             const std::string& file_name, const std::string& save_path);

    // Starts (or resumes) a task unless it is Starting, Running or Stopping; returns at once.
    void http_start(std::int32_t index);

    HttpTaskStatus http_query(std::int32_t index);

    // A Running task becomes Stopping; every other state stays.
    void http_stop(std::int32_t index);

    // The task becomes Removing. Its part and state files (never a finished target) are
    // deleted at once when no run is in progress, else once its work items have ended.
    void http_delete(std::int32_t index);

    // DownloadEngine.
    std::unique_ptr<EngineTask> create(const EngineTaskSpec& spec) override;
    void start(EngineTask& task) override;
    void recreate(EngineTask& task, const EngineTaskSpec& spec) override;
    EngineReport query(EngineTask& task) override;
    void stop(EngineTask& task) override;
    void discard(EngineTask& task, const EngineTaskSpec& spec) override;
    void finish(EngineTask& task) override;
    void discard_after_stop(EngineTask& task, const EngineTaskSpec& spec) override;

  private:
    struct SegmentRun {
        std::int32_t first = 0;
        std::int32_t last = 0;  // inclusive; -1: to the end of a stream of unknown size
    };

    HttpTask* task_at(std::int32_t index);
    std::deque<HttpTask*> all_tasks();

    void launch_start(HttpTask& t);
    void start_procedure(HttpTask& t);
    void abort_start(HttpTask& t, std::int32_t code);
    std::unique_ptr<HttpPartFile> claim_name(HttpTask& t, std::string& name, bool& created,
                                             bool& failed);

    // Work items.
    std::optional<SegmentRun> take_run(HttpTask& t);
    void hand_out(HttpTask& t, SegmentRun run);
    void segment_work(HttpTask& t, SegmentRun run);
    void segment_failed(HttpTask& t, std::int32_t cur, SegmentRun run, std::int32_t code);
    void leave(HttpTask& t, std::int32_t cur);
    void item_ended(HttpTask& t);
    bool complete(const HttpTask& t) const;

    // Monitor.
    void monitor_main();
    void monitor_pass(bool finish_only);
    void monitor_running(HttpTask& t);
    void monitor_stopping(HttpTask& t);
    void monitor_removing(HttpTask& t);
    void save_state(HttpTask& t, std::unique_lock<std::mutex>& lock);
    void finish_task(HttpTask& t);
    void remove_files(HttpTask& t);
    void wake_monitor();

    bool shutting_down() const { return shutting_down_.load(); }

    HttpEngineOptions options_;
    HttpAbortCheck abort_check_;
    std::atomic<bool> shutting_down_{false};

    std::mutex list_mutex_;
    std::deque<std::unique_ptr<HttpTask>> tasks_;

    MappedFileTable mapped_;

    std::mutex monitor_mutex_;
    std::condition_variable monitor_cv_;
    bool monitor_woken_ = false;
    std::thread monitor_;

    // Last member: destroyed (its threads joined) before anything its work items use.
    WorkerPool pool_;
};

}  // namespace zemlo::download
