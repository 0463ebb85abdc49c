// The engine interface through which the scheduler drives a download engine.
//
// Two engines implement it: the second engine (engine setting "xl", backed by libxldl.so) and
// the segmented HTTP engine (every other engine setting). The scheduler chooses the engine of a
// task once, when its engine task is created, and keeps the choice in the task's `engine_kind`.
//
// An engine task is the engine's own record of one download. The engine creates it in `create`
// and hands it to the scheduler as an `EngineTask`; the scheduler keeps it in the task's slot
// of the task table and passes it back on every later call. The engine may keep in it whatever
// it needs (handles, parameter and status records, its list index). The task table destroys it
// when the task leaves the table: after `finish`, `discard` or `discard_after_stop`, or, when
// the user removes a task from the list without deleting it, right after `stop` (the stop may
// not have completed yet). Its destructor releases what the engine holds for the task and
// keeps every file on disk.
//
// Threads and locks: every call is made with the task table lock held, from the user-interface
// thread, except `start`, which the dispatcher also makes from its worker thread, and `create`,
// which the stored list's load also makes from its own thread (the lock held as well). So no
// two of these calls into one engine overlap; begin_bulk_create and end_bulk_create are the
// exception (see there). A call must return promptly (the timer pass queries every
// running task once a second on the user-interface thread): long work (probing, preallocation,
// transfers) belongs on the engine's own threads. An engine never calls back into the task
// table, the task store or the page.
//
// Texts are UTF-8, as everywhere inside the program; an engine converts them where its own
// records need another encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::download {

// What the scheduler needs from a task to create or rebuild its engine task.
struct EngineTaskSpec {
    std::string url;
    std::string filename;   // target file name, one path component
    std::string save_path;  // target folder
    std::string cookie;     // cookie header value, may be empty
    // The task's unique id: an engine records it with the files it creates, so that it only
    // ever resumes or deletes files of its own task.
    std::string task_id;
};

// The engine's state of a download, mapped onto what the scheduler acts on.
enum class EngineState {
    Completed,  // the file is complete under its final name
    Running,    // the transfer runs
    Stopped,    // a stop has completed; the task can be started again
    Failed,     // the run failed; `failure_code` says why
    NoChange,   // any other state (starting, stopping, unknown): the scheduler does nothing
};

// The failure code of a download whose finished file is not the one the digest the server
// stated describes.
inline constexpr std::int32_t kFailDigest = 3000;

// The answer of one query.
struct EngineReport {
    // False when the engine could not answer (unknown engine task, failed query): the
    // scheduler then skips the task for this pass and leaves it running (for a bounded number
    // of passes in a row, then the task fails).
    bool valid = false;
    EngineState state = EngineState::NoChange;
    std::uint32_t speed = 0;        // bytes per second
    int percent = 0;                // 0 to 100; -1 while the engine does not know it yet
    std::int32_t failure_code = 0;  // the engine's code when `state` is Failed
    // The name (one path component, in the task's save_path) under which the engine writes the
    // finished file, when it differs from the task's file name (the target existed and the
    // engine chose a numbered name); empty when it is the task's own name or not known yet.
    // The task adopts it, so that opening or deleting the task acts on the engine's file and
    // never on a file that existed before the download.
    std::string file_name;
};

// The engine's record of one download. Each engine derives its own record from this type; the
// scheduler only owns and passes it.
class EngineTask {
  public:
    virtual ~EngineTask() = default;
};

class DownloadEngine {
  public:
    virtual ~DownloadEngine() = default;

    // Creates the engine task of a new task. The download does not begin before `start`.
    // Always returns a record: a creation that failed inside the engine is seen later as a
    // query that is not valid or as a Failed report.
    virtual std::unique_ptr<EngineTask> create(const EngineTaskSpec& spec) = 0;

    // Before the stored list's load creates the engine tasks of `specs`: the engine may read
    // now, once, what their creations need from the disk (a folder read once instead of a probe
    // per task), so that each `create` under the table lock is quick. The creations follow, for
    // these specs, until end_bulk_create; a `create` of any other task works as usual. Called
    // without the table lock from the loading thread, so these two must be safe beside any
    // other call. Default: nothing.
    virtual void begin_bulk_create(const std::vector<EngineTaskSpec>& specs) { (void)specs; }
    virtual void end_bulk_create() {}

    // The speed limit of all the engine's downloads together, in bytes per second (0: none);
    // applies at once to running and later downloads. An engine without one ignores it.
    virtual void set_speed_limit(std::int64_t bytes_per_second) { (void)bytes_per_second; }

    // Begins (or resumes) the download. The scheduler has marked the task running.
    virtual void start(EngineTask& task) = 0;

    // Called before a paused task is started again. An engine that needs a fresh engine task
    // to resume builds it from `spec` (the task's current values) and keeps it in `task`; the
    // previous engine task is deleted first, so no orphan keeps writing into the same file.
    // An engine that can start a stopped task again does nothing.
    virtual void recreate(EngineTask& task, const EngineTaskSpec& spec) = 0;

    // Asks for the current state, speed and progress.
    virtual EngineReport query(EngineTask& task) = 0;

    // Requests a stop of a running download. The stop completes asynchronously: a later query
    // reports Stopped (or Completed / Failed when that came first).
    virtual void stop(EngineTask& task) = 0;

    // The user deleted a task that is not running: removes every file this engine task wrote
    // for the unfinished download (partial target, part, state and temporary files) and the
    // engine task itself. A finished file is the scheduler's to delete, never the engine's.
    virtual void discard(EngineTask& task, const EngineTaskSpec& spec) = 0;

    // After a Completed report: releases the engine task; the finished file stays.
    virtual void finish(EngineTask& task) = 0;

    // After a Stopped (or Failed) report for a task the user deleted while it ran: removes
    // every file this engine task wrote for the unfinished download and the engine task
    // itself, as `discard` does.
    virtual void discard_after_stop(EngineTask& task, const EngineTaskSpec& spec) = 0;
};

// The engine setting value that selects the second engine; any other value selects the HTTP
// engine.
inline constexpr std::string_view kSecondEngineKind = "xl";

// The two engines of the program. Both must be set before the first task is created.
struct EngineSet {
    DownloadEngine* second = nullptr;  // engine setting "xl"
    DownloadEngine* http = nullptr;    // every other engine setting

    // The engine for an `engine_kind` (or an engine setting value).
    DownloadEngine* for_kind(std::string_view kind) const {
        return kind == kSecondEngineKind ? second : http;
    }
};

}  // namespace zemlo::download
