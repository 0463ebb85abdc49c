// The segmented HTTP engine: downloads one URL into one file in 131072-byte segments, several
// of them in flight at once, resumable across runs through a 16-byte state file.
//
// Files of a download, all in its save folder: the target (save folder + file name), the part
// file (target + ".tarvik") that receives the segments and is renamed to the target when every
// segment is written, and the state file (target + ".tarvikcfg": file size and resume offset,
// big-endian) from which a later run continues.
//
// A run: the start procedure (on its own thread) asks for the first run of segments at once;
// the answer (a 206 with its Content-Range) tells the size and that byte ranges work. Before a
// byte of it is written the procedure chooses the file name (a numbered name such as
// "a（1）.mp4" when the target exists or another download's files hold the name), creates the
// part file at full size and hands out the other `down_xc_num` - 1 work items to the segment
// pool, which open their connections while the first bytes arrive on the first request's
// connection; the start thread then goes on as the first work item. A server whose answer to
// that request is not usable is probed the classic way (HEAD, then a "1-1" GET) and all work
// items go to the pool. A work item fetches a run of consecutive segments in one ranged
// request (one segment per request when the server does not state the length of a longer
// run), writes each segment as soon as it is whole and checked, and moves on to the next free
// run. A server that ignores byte ranges, or a resource of unknown size, is fetched by one
// work item as a single stream.
//
// Connections: a work item keeps its connection (and with it the TLS session) from one run to
// the next, and gives it back to the engine's connection cache when it ends; a work item or a
// start takes an idle connection to the same server from there before it opens a new one, so
// later work items and other tasks of the server carry on over connections already open, and
// a new connection resumes an earlier TLS session. The monitor thread, once per period, turns the
// completed segments into speed, progress and the resume point, flushes the part file and rewrites
// the state file; a task whose every segment is written is finished at once.
//
// The engine is written in parts, one concept per file (http_engine_parts.h): the lifecycle
// and the start here, the runs (http_engine_run.cpp), the monitor (http_engine_monitor.cpp) and
// the finish (http_engine_finish.cpp), on the rules of the written-segment set
// (http_segment_set.h) and of the cutting of runs (http_run_plan.h).
//
// Ownership: a task owns exactly the files of a name whose owner record (beside the state
// file) carries its task id; it resumes and deletes only those. A name whose files belong to
// another download, or that exist without a record, is left alone and a numbered name taken.
// While a run is in progress the part file is locked (flock). A resume asks with If-Range for
// the validator kept in the owner record and starts over when the server's validator differs
// from it (or is new), or the size changed.
//
// Stop and delete while a task starts take effect as soon as the request in progress (which
// they cancel) or the preallocation returns, before any segment is handed out.
//
// Failures: a transient failure (no answer, a reset or a time-out, a body cut short, 408,
// 429, 5xx; http_retry.h) is tried again by the same work item from its first segment not yet
// written, after a pause that grows from one attempt to the next or that the server named in
// Retry-After, at most `retries` times in a row (a written segment clears the count); so
// every byte already written stays and is never asked for again. A start whose first request
// and probe meet a transient failure starts again the same way. A permanent failure (any
// other 4xx, a write that failed, such as on a full disk) and a transient one past the count
// abort the task at once with the first failure code of the run. A pause ends early when the
// task is stopped, deleted or aborted. Codes: 2000 no usable answer (probe failed; status other
// than 200 or 206; headers that do not describe the bytes asked for), 1000 the part file could not
// be created, 1001 the part file could not be opened or written, or a body was not whole, 1002 no
// thread could be created for the start procedure. A resource that changes on the server during a
// run (its validator no longer matches) makes the run start over from the probe, at most three
// times.
//
// Speed limit: every body transfer of the engine draws from one token bucket
// (transfer_rate_limit.h), so all connections of all tasks together stay within the limit;
// set_speed_limit changes it at once, also for the transfers in progress.
//
// Threads and locks: the operations may be called from any thread (the scheduler calls them
// under its table lock). Each task's bookkeeping is guarded by the task's own lock; part-file
// writes, renames and state-file writes happen outside it, and a query reads only the task's
// published copy, so no operation waits for the disk. The list lock guards only the list of
// tasks; lock order: list, task, published copy. Threads: one start thread per start (which
// becomes the first work item), the segment pool's threads, the monitor thread. The destructor
// ends every transfer at once, joins all threads and closes every file; state files stay for
// a later run.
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
#include <vector>

#include "download/download_engine.h"
#include "download/http_connection_cache.h"
#include "download/http_task.h"
#include "download/http_transfer.h"
#include "download/transfer_rate_limit.h"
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
    // retry_num: how often a work item, and a start, tries a transient failure again before
    // the task fails (http_retry.h); read at each failure, from any thread. Below 0 counts as 0.
    std::function<int()> retries = [] { return 5; };
    // The pause before the first retry; it doubles with each further one.
    std::chrono::milliseconds first_retry_pause{1000};
    // The speed limit of all the engine's transfers together, in bytes per second; 0: none.
    // set_speed_limit changes it.
    std::int64_t speed_limit = 0;
    // Longest run of consecutive segments one request asks for; 1 asks for every segment on
    // its own. Runs shrink towards the end of a file so that the work items end together.
    std::int32_t max_run_segments = 128;
    // Real preallocation of part files. False treats every file system as one without it
    // (sparse part files).
    bool preallocate = true;
    // Test hooks, called on the thread that does the work: right before a segment is written
    // into the part file, and right after the part file was prepared at the start (before
    // the run is set up). Empty in the program.
    std::function<void()> before_write;
    std::function<void()> after_preallocation;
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
    // the save folder gets a trailing "/". `task_id` is the owner id of the task's files:
    // when the owner record of the name (or of one of its numbered names) carries it, the task
    // owns those files and its state file gives the size and the resume offset.
    std::int32_t http_create(const std::string& url, const std::string& cookie,
                             const std::string& file_name, const std::string& save_path,
                             const std::string& task_id = {});

    // Starts (or resumes) a task unless it is Starting, Running or Stopping; returns at once.
    void http_start(std::int32_t index);

    // Never waits for a task lock or the disk.
    HttpTaskStatus http_query(std::int32_t index);

    // A Running or Starting task becomes Stopping (a start ends before any segment is handed
    // out, as Stopped); every other state stays.
    void http_stop(std::int32_t index);

    // The task becomes Removing. Its part and state files (never a finished target) are
    // deleted at once when no run is in progress, else once its work items have ended.
    void http_delete(std::int32_t index);

    // A Done task's file is stored as completed by its owner: the owner record that kept the
    // finish recoverable is removed. Nothing happens in any other state.
    void http_finish(std::int32_t index);

    // The speed limit of all transfers together, bytes per second (0: none); applies at once
    // to the transfers in progress.
    void set_speed_limit(std::int64_t bytes_per_second) override;

    // DownloadEngine.
    std::unique_ptr<EngineTask> create(const EngineTaskSpec& spec) override;
    // Reads each folder of `specs` once for the owner records in it; until end_bulk_create a
    // creation in such a folder looks its owner records up there instead of probing the name
    // and its numbered names one by one (a task without a record there has none).
    void begin_bulk_create(const std::vector<EngineTaskSpec>& specs) override;
    void end_bulk_create() override;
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

    // What the server's first answer (or the classic probe) decided for a run.
    struct RunPlan {
        bool ranged = false;
        bool size_known = false;
        std::int64_t size = 0;
        std::string validator;
        std::optional<Sha256Digest> digest;  // the whole file's SHA-256 the server stated
        bool from_resume_point = false;      // the first answer's body starts at the resume point
    };
    enum class BeginResult { Running, Stopped, RetryFromStart, Failed };

    // How the start thread's first request ended.
    enum class FirstOutcome {
        Worked,          // the run began; the thread worked as its first work item
        NoAnswer,        // no usable first answer: probe the classic way
        RetryFromStart,  // the resume was refused: ask again from byte 0
        Stopped,         // a stop, a removal or the engine's end came first
        Failed,          // the part file could not be had; the task is Aborted
    };

    HttpTask* task_at(std::int32_t index);
    std::deque<HttpTask*> all_tasks();

    void launch_start(HttpTask& t);
    void start_procedure(HttpTask& t);
    void abort_start(HttpTask& t, std::int32_t code);
    void end_start(HttpTask& t);
    bool start_cancelled(HttpTask& t);
    HttpAbortCheck task_abort_check(HttpTask& t);
    bool name_held_by_other(const HttpTask& t, const std::string& name);
    std::unique_ptr<HttpPartFile> claim_name(HttpTask& t, std::string& name, bool& created,
                                             bool& own_files);
    BeginResult begin_run(HttpTask& t, const RunPlan& plan, SegmentRun* first_run,
                          std::int32_t asked_last);

    // Work items.
    std::optional<SegmentRun> take_run(HttpTask& t, std::int32_t length = 0);
    void hand_out(HttpTask& t, SegmentRun run);
    void segment_work(HttpTask& t, SegmentRun run, int failed_attempts);
    FirstOutcome work_loop(HttpTask& t, SegmentRun run, bool first, bool resume,
                           HttpConnection& connection, int failed_attempts = 0);
    void segment_failed(HttpTask& t, std::int32_t cur, std::int32_t code);
    int retry_limit() const;
    // Counts a failed attempt; true when another may follow, after the pause (which ends
    // early when the task leaves `state`).
    bool pause_before_retry(HttpTask& t, int attempt, std::int32_t code,
                            const std::string& retry_after, HttpTaskState state);
    // The same for a work item of the segment pool, without holding its thread: the item (its
    // run from segment `run.first` on, still counted as active) is queued again when the pause
    // ends, or at once when the task leaves Running. False when no attempt may follow.
    bool delay_retry(HttpTask& t, SegmentRun run, int attempt, std::int32_t code,
                     const std::string& retry_after);
    // Posts the delayed work items that are due (or whose task no longer runs) to the pool;
    // returns when the next one is due.
    std::chrono::steady_clock::time_point release_delayed();
    void leave(HttpTask& t, std::int32_t cur);
    void item_ended(HttpTask& t);
    bool complete(const HttpTask& t) const;
    void publish(HttpTask& t);

    // Monitor.
    void monitor_main();
    void monitor_pass(bool finish_only);
    void monitor_running(HttpTask& t);
    void monitor_stopping(HttpTask& t);
    void monitor_removing(HttpTask& t);
    void save_state(HttpTask& t, std::unique_lock<std::mutex>& lock);
    void finish_task(HttpTask& t);
    void digest_mismatch(HttpTask& t);
    // The hashing thread: hashes each task's bytes below its first gap as they become final.
    void hasher_main();
    void hash_written(HttpTask& t);
    void wake_hasher();
    void remove_files(HttpTask& t, std::unique_lock<std::mutex>& lock);
    void wake_monitor();

    bool shutting_down() const { return shutting_down_.load(); }

    // Before options_: options_.limits points at it.
    TransferRateLimit rate_limit_;
    HttpEngineOptions options_;
    std::atomic<bool> shutting_down_{false};

    std::mutex list_mutex_;
    std::deque<std::unique_ptr<HttpTask>> tasks_;
    // The owner records read by begin_bulk_create; null outside a bulk creation. Guarded by
    // list_mutex_ (the records themselves do not change once read).
    struct FolderOwners;
    std::shared_ptr<const FolderOwners> bulk_owners_;

    // Work items waiting out a retry pause; the monitor thread posts them when due.
    struct DelayedItem {
        std::chrono::steady_clock::time_point due;
        HttpTask* task = nullptr;
        SegmentRun run;
        int attempts = 0;
    };
    std::mutex delayed_mutex_;
    std::vector<DelayedItem> delayed_;

    std::mutex hash_mutex_;
    std::condition_variable hash_cv_;
    bool hash_woken_ = false;
    std::thread hasher_;

    std::mutex monitor_mutex_;
    std::condition_variable monitor_cv_;
    bool monitor_woken_ = false;
    std::thread monitor_;

    // Idle connections between work items and tasks. Outlives every thread that holds one of
    // its connections (start threads are joined in the destructor, the pool is destroyed first).
    HttpConnectionCache connections_;

    // Last member: destroyed (its threads joined) before anything its work items use.
    WorkerPool pool_;
};

}  // namespace zemlo::download
