// The segmented HTTP engine's runs: a run begun from the first answer, its segments handed
// out to work items, each work item's requests and retries (http_engine_parts.h).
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

// The first written segment from `from` on; the segment count when there is none.
std::int32_t next_written(const HttpTask& t, std::int32_t from) {
    return http_next_written(t.written, t.segment_count, from);
}

}  // namespace

HttpEngine::BeginResult HttpEngine::begin_run(HttpTask& t, const RunPlan& plan,
                                              SegmentRun* first_run, std::int32_t asked_last) {
    std::string name;
    bool resume = false;
    std::int64_t resume_offset = 0;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        // Resumable when this task's own files describe the same resource: same size, byte
        // ranges, and the same validator (a validator the server now sends where none was
        // kept counts as a different one).
        resume = plan.ranged && plan.size_known && t.state_loaded && !t.owned_name.empty() &&
                 t.owned_name == t.file_name && t.file_size > 0 && t.file_size == plan.size &&
                 t.owned_validator == plan.validator;
        resume_offset = std::clamp<std::int64_t>(t.resume_offset, 0, plan.size);
        name = t.file_name;
    }
    // A first answer that starts at the resume point is no use to a run that starts over,
    // and one that starts at byte 0 begins a new run.
    if (plan.from_resume_point && !resume) return BeginResult::RetryFromStart;
    if (first_run && !plan.from_resume_point) resume = false;

    bool created = false;
    bool own_files = false;
    std::shared_ptr<HttpPartFile> part = claim_name(t, name, created, own_files);
    if (!part) {
        abort_start(t, kHttpFailPartFile);
        return BeginResult::Failed;
    }
    if (resume && (!own_files || created)) resume = false;
    if (plan.from_resume_point && !resume) return BeginResult::RetryFromStart;

    HttpPartFile::Allocation allocation = HttpPartFile::Allocation::Failed;
    if (resume) {
        allocation = part->prepare_resume(plan.size, options_.preallocate);
        if (allocation == HttpPartFile::Allocation::Failed) {
            resume = false;
            if (plan.from_resume_point) return BeginResult::RetryFromStart;
        }
    }
    const std::filesystem::path owner_path = http_owner_path(t.save_path, name);
    if (!resume) {
        // The state file and the set go first: they must never describe a part file that lost
        // its data.
        remove_state_file(http_state_path(t.save_path, name));
        remove_segment_file(http_segments_path(t.save_path, name));
        resume_offset = 0;
        allocation = part->prepare_new(plan.size, plan.size_known, options_.preallocate);
    }
    // The owner record (task id, validator) is in place before any state file of this run.
    if (allocation == HttpPartFile::Allocation::Failed ||
        !write_owner_file(owner_path, OwnerRecord{t.task_id, plan.validator, {}})) {
        part.reset();
        if (!own_files) {
            ::unlink(http_part_path(t.save_path, name).c_str());
            remove_owner_file(owner_path);
        }
        abort_start(t, kHttpFailPartFile);
        return BeginResult::Failed;
    }
    if (options_.after_preallocation) options_.after_preallocation();

    std::lock_guard<std::mutex> lock(t.lock);
    t.file_name = name;
    t.owned_name = name;
    t.owned_validator = plan.validator;
    t.state_loaded = resume;
    if (t.current_state() != HttpTaskState::Starting) {
        // Stopped or deleted while starting: nothing is handed out. A stop keeps the files
        // for a later run; a removal is carried out by the monitor.
        part.reset();
        t.starting = false;
        if (t.current_state() == HttpTaskState::Stopping) {
            t.set_state(HttpTaskState::Stopped);
        }
        publish(t);
        wake_monitor();
        return BeginResult::Stopped;
    }
    t.starting = false;
    t.part = std::move(part);
    t.mode = plan.ranged ? HttpFetchMode::Ranged : HttpFetchMode::Stream;
    t.single_requests = false;
    t.stream_handed = false;
    t.validator = plan.validator;
    t.digest = plan.digest;
    t.hasher = plan.digest ? std::make_shared<HttpRunHash>() : nullptr;
    t.size_known = plan.size_known;
    t.file_size = plan.size_known ? plan.size : 0;
    t.segment_count = http_segment_count(t.file_size);
    // Written before: everything below the state file's first gap, and every segment of the
    // recorded set (a set for another size is none).
    const std::int32_t gap =
        resume_offset >= t.file_size
            ? t.segment_count
            : std::min(static_cast<std::int32_t>(resume_offset / kHttpSegmentSize),
                       t.segment_count);
    t.written = http_written_at_start(t.segment_count, gap,
                                      resume ? t.loaded_written : std::vector<bool>{});
    t.loaded_written.clear();
    t.written_count =
        static_cast<std::int32_t>(std::count(t.written.begin(), t.written.end(), true));
    t.next_segment = http_first_unwritten(t.written, 0);
    t.watermark = t.next_segment;
    t.resume_offset = std::min(http_segment_first_byte(t.watermark), t.file_size);
    // The state on disk already says this much.
    t.saved_generation = t.generation;
    t.saved_resume = resume ? t.resume_offset : -1;
    t.saved_written = resume ? t.written_count : -1;
    t.if_range_ignored = false;
    t.done_in_period = 0;
    t.fail_code = 0;
    t.first_failure = 0;
    t.active_count = 0;
    t.active_segments.clear();
    t.restart_pending = false;
    t.files_removed = false;
    t.finish_ready = false;
    t.percent.store(http_written_percent(http_task_written_bytes(t), t.file_size));
    t.speed.store(0);
    t.workers = std::max(1, options_.segments_per_task ? options_.segments_per_task() : 5);
    t.set_state(HttpTaskState::Running);
    // The runs of the first hand-out share what is left evenly, so that the connections end
    // together without a request more each; later runs shrink towards the end of the file.
    // A file with a digest to check is handed out front to back instead, so that its first gap
    // follows the transfers and the hashing keeps pace with them.
    const std::int32_t share = http_first_share(t.segment_count - t.written_count, t.workers,
                                                t.mode == HttpFetchMode::Ranged && !t.digest);
    std::int32_t handed = 0;
    if (first_run) {
        // The caller's request is already under way: it is the first work item.
        if (t.mode == HttpFetchMode::Stream) {
            t.stream_handed = true;
            t.next_segment = t.size_known ? t.segment_count : 0;
            *first_run = SegmentRun{0, t.size_known ? t.segment_count - 1 : -1};
        } else {
            // The run ends before the next segment written earlier.
            const std::int32_t last = std::min({share > 0 ? t.next_segment + share - 1 : asked_last,
                                                asked_last, next_written(t, t.next_segment) - 1});
            *first_run = SegmentRun{t.next_segment, last};
            t.next_segment = last + 1;
        }
        active_segments_add(t.active_segments, first_run->first);
        ++t.active_count;
        handed = 1;
    }
    for (std::int32_t i = handed; i < t.workers; ++i) {
        const std::optional<SegmentRun> run = take_run(t, share);
        if (!run) break;
        ++t.active_count;
        hand_out(t, *run);
    }
    publish(t);
    if (complete(t)) {
        t.finish_ready = true;
        wake_monitor();
    }
    return BeginResult::Running;
}

bool HttpEngine::complete(const HttpTask& t) const {
    return t.size_known && t.active_count == 0 && t.written_count == t.segment_count;
}

std::optional<HttpEngine::SegmentRun> HttpEngine::take_run(HttpTask& t, std::int32_t length) {
    if (t.mode == HttpFetchMode::Stream) {
        if (t.stream_handed || (t.size_known && t.segment_count == 0)) return std::nullopt;
        t.stream_handed = true;
        t.next_segment = t.size_known ? t.segment_count : 0;
        return SegmentRun{0, t.size_known ? t.segment_count - 1 : -1};
    }
    // Segments written by an earlier run are skipped; a run never spans one.
    t.next_segment = http_first_unwritten(t.written, t.next_segment);
    if (t.next_segment >= t.segment_count) return std::nullopt;
    const std::int32_t gap = next_written(t, t.next_segment) - t.next_segment;
    const std::int32_t left = t.segment_count - t.next_segment;
    const std::int32_t run_length =
        http_run_length(length, left, t.workers, gap, options_.max_run_segments, t.single_requests);
    SegmentRun run{t.next_segment, t.next_segment + run_length - 1};
    t.next_segment += run_length;
    return run;
}

void HttpEngine::hand_out(HttpTask& t, SegmentRun run) {
    active_segments_add(t.active_segments, run.first);
    HttpTask* task = &t;
    const bool posted =
        pool_.post([this, task, run](std::int32_t, std::int32_t) { segment_work(*task, run, 0); },
                   t.index, run.first);
    if (!posted) {
        // The pool has stopped (the engine is going away): the item never runs.
        active_segments_remove(t.active_segments, run.first);
        --t.active_count;
        if (t.active_count == 0) t.drained.notify_all();
    }
}

void HttpEngine::item_ended(HttpTask& t) {
    --t.active_count;
    publish(t);
    if (t.active_count == 0) {
        t.drained.notify_all();
        if (t.current_state() == HttpTaskState::Running && complete(t)) {
            t.finish_ready = true;
            wake_monitor();
        }
        if (t.current_state() != HttpTaskState::Running) wake_monitor();
    }
}

void HttpEngine::leave(HttpTask& t, std::int32_t cur) {
    active_segments_remove(t.active_segments, cur);
    item_ended(t);
}

void HttpEngine::segment_work(HttpTask& t, SegmentRun run, int failed_attempts) {
    // The work item keeps one connection from one run to the next; it goes back to the cache
    // when the item ends, for the next work item or task of the server.
    HttpConnectionLease connection(connections_, t.url);
    work_loop(t, run, false, false, *connection, failed_attempts);
}

HttpEngine::FirstOutcome HttpEngine::work_loop(HttpTask& t, SegmentRun run, bool first, bool resume,
                                               HttpConnection& connection, int failed_attempts) {
    const HttpAbortCheck abort = task_abort_check(t);
    std::int32_t cur = run.first;
    // The first request of a start: the work item exists only once its answer began the run.
    bool counted = !first;
    std::optional<FirstOutcome> first_verdict;
    // failed_attempts: in a row, since the last written segment
    for (;;) {
        HttpBodyRequest request;
        if (!counted) {
            std::int32_t from = 0;
            {
                std::lock_guard<std::mutex> lock(t.lock);
                if (start_cancelled(t)) return FirstOutcome::Stopped;
                request.url = t.url;
                request.cookie = t.cookie;
                if (resume) {
                    from = http_first_unwritten(
                        t.loaded_written,
                        static_cast<std::int32_t>(t.resume_offset / kHttpSegmentSize));
                    request.validator = t.owned_validator;
                }
            }
            const std::int32_t asked_last = from + std::max(1, options_.max_run_segments) - 1;
            request.ranged = true;
            request.first = http_segment_first_byte(from);
            request.last = http_segment_first_byte(asked_last + 1) - 1;
            request.first_answer = [&, from, asked_last](const HttpFirstAnswer& answer) {
                RunPlan plan;
                plan.ranged = answer.ranges;
                plan.size_known = answer.total >= 0;
                plan.size = std::max<std::int64_t>(answer.total, 0);
                plan.validator = answer.validator;
                plan.digest = answer.digest;
                plan.from_resume_point = from > 0;
                // A resume answered with the whole resource: the file changed, start over.
                if (from > 0 && !answer.ranges) {
                    first_verdict = FirstOutcome::RetryFromStart;
                    return false;
                }
                SegmentRun assigned;
                switch (begin_run(t, plan, &assigned, asked_last)) {
                    case BeginResult::Running:
                        run = assigned;
                        cur = run.first;
                        counted = true;
                        return true;
                    case BeginResult::Stopped:
                        first_verdict = FirstOutcome::Stopped;
                        return false;
                    case BeginResult::RetryFromStart:
                        first_verdict = FirstOutcome::RetryFromStart;
                        return false;
                    case BeginResult::Failed:
                        first_verdict = FirstOutcome::Failed;
                        return false;
                }
                return false;
            };
        } else {
            std::lock_guard<std::mutex> lock(t.lock);
            if (t.current_state() != HttpTaskState::Running || shutting_down()) {
                leave(t, cur);
                return FirstOutcome::Worked;
            }
            request.url = t.url;
            request.cookie = t.cookie;
            request.validator = t.validator;
            request.if_range = !t.if_range_ignored;
            request.total = t.size_known ? t.file_size : -1;
            if (t.mode == HttpFetchMode::Ranged) {
                const std::int32_t last = t.single_requests ? cur : run.last;
                request.ranged = true;
                request.first = http_segment_first_byte(cur);
                request.last = http_segment_last_byte(last, t.file_size);
            } else {
                request.skip = http_segment_first_byte(cur);
            }
        }

        // Each whole piece is one segment: written without the task lock (the writes of one
        // task go to distinct offsets), then counted under it.
        bool cut_short = false;
        const HttpPieceSink sink = [&](std::int64_t offset,
                                       std::span<const char> bytes) -> PieceAction {
            const auto k = static_cast<std::int32_t>(offset / kHttpSegmentSize);
            std::shared_ptr<HttpPartFile> part;
            {
                std::lock_guard<std::mutex> lock(t.lock);
                part = t.part;
            }
            if (options_.before_write) options_.before_write();
            if (!part || !part->write(offset, bytes)) return PieceAction::WriteFailed;
            failed_attempts = 0;
            std::lock_guard<std::mutex> lock(t.lock);
            if (t.part != part) return PieceAction::WriteFailed;  // closed meanwhile
            if (static_cast<std::size_t>(k) >= t.written.size()) {
                t.written.resize(static_cast<std::size_t>(k) + 1, false);
            }
            if (!t.written[static_cast<std::size_t>(k)]) {
                t.written[static_cast<std::size_t>(k)] = true;
                ++t.written_count;
            }
            ++t.done_in_period;
            active_segments_remove(t.active_segments, k);
            if (k == t.watermark) {
                t.watermark = http_first_unwritten(t.written, t.watermark);
                if (t.hasher) wake_hasher();
            }
            publish(t);
            cur = k + 1;
            if (run.last >= 0 && cur > run.last) {
                // The run is done; a request that asked for more (the first one) ends here.
                if (offset + static_cast<std::int64_t>(bytes.size()) <= request.last) {
                    cut_short = true;
                    return PieceAction::Stop;
                }
                return PieceAction::Continue;
            }
            if (t.current_state() != HttpTaskState::Running || shutting_down()) {
                return PieceAction::Stop;
            }
            active_segments_add(t.active_segments, cur);
            return PieceAction::Continue;
        };

        const HttpBodyResult result =
            http_body_exchange(connection, request, options_.limits, sink, abort);

        if (!counted) {
            // The answer never began the run.
            if (first_verdict) return *first_verdict;
            if (start_cancelled(t)) return FirstOutcome::Stopped;
            return FirstOutcome::NoAnswer;
        }
        // With the task lock held: moves on to the next run of segments while the task runs;
        // false when there is none and this work item has ended.
        const auto next_run = [&]() {
            if (t.current_state() == HttpTaskState::Running && !shutting_down()) {
                if (const std::optional<SegmentRun> next = take_run(t)) {
                    run = *next;
                    cur = run.first;
                    active_segments_add(t.active_segments, cur);
                    return true;
                }
            }
            item_ended(t);
            return false;
        };
        if (result.outcome == HttpBodyOutcome::Stopped && cut_short) {
            // The first request ended early, at the end of its run: take the next one.
            std::lock_guard<std::mutex> lock(t.lock);
            if (next_run()) continue;
            return FirstOutcome::Worked;
        }

        switch (result.outcome) {
            case HttpBodyOutcome::Complete: {
                std::lock_guard<std::mutex> lock(t.lock);
                if (run.last < 0) {
                    // The stream of unknown size has ended: now its size is known.
                    active_segments_remove(t.active_segments, cur);
                    t.file_size = result.received;
                    t.size_known = true;
                    t.segment_count = http_segment_count(t.file_size);
                    t.written.resize(static_cast<std::size_t>(t.segment_count), false);
                    item_ended(t);
                    return FirstOutcome::Worked;
                }
                if (cur <= run.last) continue;  // one request per segment: next of the run
                if (next_run()) continue;
                return FirstOutcome::Worked;
            }
            case HttpBodyOutcome::Stopped: {
                std::lock_guard<std::mutex> lock(t.lock);
                leave(t, cur);
                return FirstOutcome::Worked;
            }
            case HttpBodyOutcome::NoLength: {
                // Not a failure: ask for one segment at a time from now on.
                std::lock_guard<std::mutex> lock(t.lock);
                t.single_requests = true;
                continue;
            }
            case HttpBodyOutcome::IfRangeIgnored: {
                // Not a failure: byte ranges work, but only without If-Range. Every answer's
                // validator is still compared with the run's.
                std::lock_guard<std::mutex> lock(t.lock);
                t.if_range_ignored = true;
                continue;
            }
            case HttpBodyOutcome::Changed: {
                std::lock_guard<std::mutex> lock(t.lock);
                if (t.current_state() == HttpTaskState::Running) {
                    t.restart_pending = true;
                    t.set_state(HttpTaskState::Stopping);
                }
                leave(t, cur);
                wake_monitor();
                return FirstOutcome::Worked;
            }
            case HttpBodyOutcome::ServerFault:
            case HttpBodyOutcome::BodyFault:
            case HttpBodyOutcome::WriteFault: {
                const std::int32_t code = result.outcome == HttpBodyOutcome::ServerFault
                                              ? kHttpFailServer
                                              : kHttpFailWrite;
                // A body cut short is the connection's fault; a write that failed is the disk's.
                const bool transient = result.outcome == HttpBodyOutcome::BodyFault ||
                                       (result.outcome == HttpBodyOutcome::ServerFault &&
                                        http_status_transient(result.status));
                // The segment in transfer stays in the list while the work item waits, so the
                // resume point stays below it; the next attempt asks from it on. A work item of
                // the pool gives its thread back meanwhile (other tasks' items run on it); the
                // start thread is its own and waits.
                if (transient && !first) {
                    if (delay_retry(t, SegmentRun{cur, run.last}, ++failed_attempts, code,
                                    result.retry_after)) {
                        return FirstOutcome::Worked;
                    }
                } else if (transient &&
                           pause_before_retry(t, ++failed_attempts, code, result.retry_after,
                                              HttpTaskState::Running)) {
                    continue;
                }
                segment_failed(t, cur, code);
                return FirstOutcome::Worked;
            }
        }
        return FirstOutcome::Worked;
    }
}

void HttpEngine::segment_failed(HttpTask& t, std::int32_t cur, std::int32_t code) {
    std::lock_guard<std::mutex> lock(t.lock);
    active_segments_remove(t.active_segments, cur);
    if (t.first_failure == 0) t.first_failure = code;
    if (t.current_state() == HttpTaskState::Running && !shutting_down()) {
        // The code is published before the state, so a query that sees Aborted sees it too.
        if (t.fail_code == 0) t.fail_code = t.first_failure;
        publish(t);
        t.set_state(HttpTaskState::Aborted);
        t.part.reset();
    }
    item_ended(t);
}

int HttpEngine::retry_limit() const {
    return std::max(0, options_.retries ? options_.retries() : 0);
}

bool HttpEngine::pause_before_retry(HttpTask& t, int attempt, std::int32_t code,
                                    const std::string& retry_after, HttpTaskState state) {
    const int limit = retry_limit();
    std::unique_lock<std::mutex> lock(t.lock);
    if (t.first_failure == 0) t.first_failure = code;
    if (attempt > limit || t.current_state() != state || shutting_down()) return false;
    const std::chrono::milliseconds pause = http_retry_pause(
        attempt, options_.first_retry_pause, parse_retry_after(retry_after, std::time(nullptr)));
    t.changed.wait_for(lock, pause, [&] { return t.current_state() != state || shutting_down(); });
    return true;
}

bool HttpEngine::delay_retry(HttpTask& t, SegmentRun run, int attempt, std::int32_t code,
                             const std::string& retry_after) {
    const int limit = retry_limit();
    {
        std::lock_guard<std::mutex> lock(t.lock);
        if (t.first_failure == 0) t.first_failure = code;
        if (attempt > limit || t.current_state() != HttpTaskState::Running || shutting_down()) {
            return false;
        }
    }
    const std::chrono::milliseconds pause = http_retry_pause(
        attempt, options_.first_retry_pause, parse_retry_after(retry_after, std::time(nullptr)));
    {
        std::lock_guard<std::mutex> lock(delayed_mutex_);
        delayed_.push_back(DelayedItem{std::chrono::steady_clock::now() + pause, &t, run, attempt});
    }
    wake_monitor();
    return true;
}

std::chrono::steady_clock::time_point HttpEngine::release_delayed() {
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::vector<DelayedItem> due;
    {
        std::lock_guard<std::mutex> lock(delayed_mutex_);
        for (auto it = delayed_.begin(); it != delayed_.end();) {
            if (it->due <= now || it->task->current_state() != HttpTaskState::Running ||
                shutting_down()) {
                due.push_back(*it);
                it = delayed_.erase(it);
            } else {
                next = std::min(next, it->due);
                ++it;
            }
        }
    }
    for (const DelayedItem& item : due) {
        HttpTask* task = item.task;
        const SegmentRun run = item.run;
        const int attempts = item.attempts;
        const bool posted =
            !shutting_down() &&
            pool_.post([this, task, run, attempts](
                           std::int32_t, std::int32_t) { segment_work(*task, run, attempts); },
                       task->index, run.first);
        if (!posted) {
            // The engine is going away: the item ends here.
            std::lock_guard<std::mutex> lock(task->lock);
            leave(*task, run.first);
        }
    }
    return next;
}

// ---- monitor ----

}  // namespace zemlo::download
