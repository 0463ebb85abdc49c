// The segmented HTTP engine's monitor: once a second (and when woken) it saves each running
// task's state and set of written segments, carries out stops and removals, and restarts a
// run the server changed under (http_engine_parts.h).
#include "download/http_engine.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "download/http_engine_parts.h"
#include "download/http_owner_file.h"
#include "download/http_part_file.h"
#include "download/http_probe.h"
#include "download/http_retry.h"
#include "download/http_run_plan.h"
#include "download/http_segment_file.h"
#include "download/http_segment_set.h"
#include "download/http_state_file.h"
#include "download/task_text.h"

namespace zemlo::download {
namespace {

constexpr std::int32_t kMaxRestarts = 3;  // starts over after a change on the server

}  // namespace

void HttpEngine::wake_monitor() {
    {
        std::lock_guard<std::mutex> lock(monitor_mutex_);
        monitor_woken_ = true;
    }
    monitor_cv_.notify_all();
}

void HttpEngine::monitor_main() {
    auto next_pass = std::chrono::steady_clock::now() + options_.monitor_period;
    while (!shutting_down()) {
        bool woken = false;
        const auto retry_due = release_delayed();
        {
            std::unique_lock<std::mutex> lock(monitor_mutex_);
            monitor_cv_.wait_until(lock, std::min(next_pass, retry_due),
                                   [&] { return monitor_woken_ || shutting_down(); });
            woken = monitor_woken_;
            monitor_woken_ = false;
        }
        if (shutting_down()) return;
        release_delayed();
        const auto now = std::chrono::steady_clock::now();
        if (now < next_pass) {
            // Woken early: finish completed tasks and carry out removals and restarts now;
            // speed and progress keep their period.
            if (woken) monitor_pass(true);
            continue;
        }
        monitor_pass(false);
        next_pass += options_.monitor_period;
        if (next_pass < now) next_pass = now + options_.monitor_period;
    }
}

void HttpEngine::monitor_pass(bool finish_only) {
    for (HttpTask* t : all_tasks()) {
        if (shutting_down()) return;
        switch (t->current_state()) {
            case HttpTaskState::Removing:
                monitor_removing(*t);
                break;
            case HttpTaskState::Stopping:
                monitor_stopping(*t);
                break;
            case HttpTaskState::Running: {
                if (finish_only) {
                    bool ready = false;
                    {
                        std::lock_guard<std::mutex> lock(t->lock);
                        ready = t->finish_ready;
                    }
                    if (ready) finish_task(*t);
                } else {
                    monitor_running(*t);
                }
                break;
            }
            default:
                break;
        }
    }
}

void HttpEngine::monitor_removing(HttpTask& t) {
    std::unique_lock<std::mutex> lock(t.lock);
    if (t.current_state() != HttpTaskState::Removing || t.active_count != 0 || t.starting ||
        t.finishing) {
        return;
    }
    if (t.files_removed) return;
    remove_files(t, lock);
}

// Called with the task lock held; releases it. Removes the files the task owns (never a
// finished target): the state file and the set, the owner record, and the part file last, so that a
// start of another download in between never takes the name while a file of it is left.
void HttpEngine::remove_files(HttpTask& t, std::unique_lock<std::mutex>& lock) {
    t.part.reset();
    ++t.generation;
    const std::string owned = t.owned_name;
    const std::string finished_helpers = std::move(t.finished_helpers);
    t.finished_helpers.clear();
    t.finished_name.clear();
    t.owned_name.clear();
    t.owned_validator.clear();
    t.state_loaded = false;
    t.loaded_written.clear();
    t.file_size = 0;
    t.resume_offset = 0;
    t.files_removed = true;
    publish(t);
    lock.unlock();
    // A finished file stays (the list decides about it); only its record goes.
    http_remove_finished_helpers(t.save_path, finished_helpers);
    if (owned.empty()) return;
    remove_state_file(http_state_path(t.save_path, owned));
    remove_segment_file(http_segments_path(t.save_path, owned));
    remove_owner_file(http_owner_path(t.save_path, owned));
    ::unlink(http_part_path(t.save_path, owned).c_str());
}

void HttpEngine::save_state(HttpTask& t, std::unique_lock<std::mutex>& lock) {
    // Called with the task lock held; writes outside it. The data below the resume point is
    // forced to the disk before the state file names it, and the new state file replaces the
    // old one only if no start or removal came in between.
    if (!t.part || !t.size_known || t.file_size <= 0) return;
    // Nothing new since the last write: the state file and the set already say it.
    if (t.saved_generation == t.generation && t.saved_resume == t.resume_offset &&
        t.saved_written == t.written_count) {
        return;
    }
    const StateFileValues values{t.file_size, t.resume_offset};
    const std::vector<bool> written = t.written;
    const std::int32_t written_count = t.written_count;
    const std::filesystem::path path = http_state_path(t.save_path, t.file_name);
    const std::filesystem::path set_path = http_segments_path(t.save_path, t.file_name);
    const std::uint32_t generation = t.generation;
    const int fd = t.part->duplicate_fd();
    lock.unlock();
    const bool flushed = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    const bool set_written = flushed && write_segment_temp(set_path, values.file_size, written);
    const bool state_written = set_written && write_state_temp(path, values);
    lock.lock();
    if (!state_written) {
        if (set_written) drop_segment_temp(set_path);
        return;
    }
    const HttpTaskState s = t.current_state();
    if (t.generation == generation && s != HttpTaskState::Removing && s != HttpTaskState::Done) {
        // The set first: a state file never names a size the set beside it does not describe
        // (a set that is older by one pass only asks for a few segments again).
        if (commit_segment_temp(set_path) && commit_state_temp(path)) {
            t.saved_generation = generation;
            t.saved_resume = values.resume_offset;
            t.saved_written = written_count;
            t.state_loaded = true;
        } else {
            drop_state_temp(path);
        }
    } else {
        drop_segment_temp(set_path);
        drop_state_temp(path);
    }
}

void HttpEngine::monitor_running(HttpTask& t) {
    std::unique_lock<std::mutex> lock(t.lock);
    if (t.current_state() != HttpTaskState::Running || t.finishing) return;
    t.speed.store(static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{t.done_in_period} * kHttpSegmentSize,
                               std::numeric_limits<std::int32_t>::max())));
    t.done_in_period = 0;
    t.watermark = http_first_unwritten(t.written, t.watermark);
    t.resume_offset = http_segment_first_byte(t.watermark);
    if (t.size_known) t.resume_offset = std::min(t.resume_offset, t.file_size);
    const bool done = complete(t);
    t.percent.store(done ? 100 : http_written_percent(http_task_written_bytes(t), t.file_size));
    if (done) {
        lock.unlock();
        finish_task(t);
        return;
    }
    save_state(t, lock);
}

// ---- hashing ----

void HttpEngine::monitor_stopping(HttpTask& t) {
    std::unique_lock<std::mutex> lock(t.lock);
    if (t.current_state() != HttpTaskState::Stopping || t.active_count != 0 || t.starting ||
        t.finishing) {
        return;
    }
    if (t.restart_pending) {
        // The file changed on the server: the run starts over from the probe.
        t.restart_pending = false;
        t.part.reset();
        if (++t.restarts > kMaxRestarts) {
            // The code is published before the state, so a query that sees Aborted sees it too.
            if (t.fail_code == 0) t.fail_code = kHttpFailServer;
            publish(t);
            t.set_state(HttpTaskState::Aborted);
            return;
        }
        t.file_size = 0;
        t.resume_offset = 0;
        t.state_loaded = false;
        t.loaded_written.clear();
        t.set_state(HttpTaskState::Starting);
        t.starting = true;
        lock.unlock();
        launch_start(t);
        return;
    }
    t.watermark = http_first_unwritten(t.written, t.watermark);
    t.resume_offset = std::min(http_segment_first_byte(t.watermark), t.file_size);
    if (t.size_known)
        t.percent.store(http_written_percent(http_task_written_bytes(t), t.file_size));
    save_state(t, lock);
    if (t.current_state() != HttpTaskState::Stopping) return;
    t.part.reset();
    t.set_state(HttpTaskState::Stopped);
}

}  // namespace zemlo::download
