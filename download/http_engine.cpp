#include "download/http_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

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

bool regular_file_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// The owner records in `folder` (as http_folder gives it), by task id and then by the record's
// path. Only regular files named like an owner record are read; a folder that cannot be read
// has none.
std::unordered_map<std::string, std::unordered_map<std::string, OwnerRecord>> read_folder_owners(
    const std::string& folder) {
    std::unordered_map<std::string, std::unordered_map<std::string, OwnerRecord>> owners;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return owners;
    const std::string suffix = "." + std::string(kOwnerSuffix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.ends_with(suffix)) continue;
        if (entry->d_type != DT_REG) {
            struct stat st {};
            if (entry->d_type != DT_UNKNOWN ||
                ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode)) {
                continue;
            }
        }
        std::string path = folder + std::string(name);
        if (auto record = read_owner_file(path)) {
            std::string id = record->task_id;
            owners[std::move(id)].emplace(std::move(path), std::move(*record));
        }
    }
    ::closedir(dir);
    return owners;
}

class HttpEngineTask final : public EngineTask {
  public:
    HttpEngineTask(std::int32_t index, std::string name) : index(index), name(std::move(name)) {}
    const std::int32_t index;
    const std::string name;  // the name the task was created with
};

HttpEngineTask& as_http(EngineTask& task) { return static_cast<HttpEngineTask&>(task); }

}  // namespace

bool http_path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

void http_remove_finished_helpers(const std::string& save_path, const std::string& name) {
    if (name.empty()) return;
    remove_state_file(http_state_path(save_path, name));
    remove_segment_file(http_segments_path(save_path, name));
    remove_owner_file(http_owner_path(save_path, name));
}

std::int64_t http_task_written_bytes(const HttpTask& t) {
    return http_written_bytes(t.written_count,
                              http_last_segment_written(t.written, t.segment_count), t.file_size);
}

struct HttpEngine::FolderOwners {
    // Folder -> task id -> owner record path -> record.
    std::unordered_map<
        std::string, std::unordered_map<std::string, std::unordered_map<std::string, OwnerRecord>>>
        folders;
};

HttpEngine::HttpEngine(HttpEngineOptions options) : options_(std::move(options)) {
    http_transfer_global_init();
    rate_limit_.set_limit(options_.speed_limit);
    options_.limits.rate = &rate_limit_;
    pool_.create(std::max(1, options_.pool_threads));
    monitor_ = std::thread([this] { monitor_main(); });
    hasher_ = std::thread([this] { hasher_main(); });
}

HttpEngine::~HttpEngine() {
    shutting_down_.store(true);
    for (HttpTask* t : all_tasks()) {
        std::lock_guard<std::mutex> lock(t->lock);
        t->drained.notify_all();
        t->changed.notify_all();
    }
    wake_monitor();
    wake_hasher();
    if (monitor_.joinable()) monitor_.join();
    if (hasher_.joinable()) hasher_.join();
    for (HttpTask* t : all_tasks()) {
        if (t->start_thread.joinable()) t->start_thread.join();
    }
    pool_.stop(WorkerPool::StopMode::Wait);
    for (HttpTask* t : all_tasks()) {
        std::unique_lock<std::mutex> lock(t->lock);
        // Every work item has ended: the state file and the set record what they wrote, so a
        // later run asks only for the rest.
        const HttpTaskState s = t->current_state();
        if (t->part && !t->finishing && s != HttpTaskState::Removing && s != HttpTaskState::Done) {
            t->watermark = http_first_unwritten(t->written, t->watermark);
            t->resume_offset = std::min(http_segment_first_byte(t->watermark), t->file_size);
            save_state(*t, lock);
        }
        t->part.reset();
    }
}

HttpTask* HttpEngine::task_at(std::int32_t index) {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (index < 1 || static_cast<std::size_t>(index) > tasks_.size()) return nullptr;
    return tasks_[static_cast<std::size_t>(index) - 1].get();
}

std::deque<HttpTask*> HttpEngine::all_tasks() {
    std::lock_guard<std::mutex> lock(list_mutex_);
    std::deque<HttpTask*> all;
    for (const auto& t : tasks_) all.push_back(t.get());
    return all;
}

// ---- operations ----

void HttpEngine::publish(HttpTask& t) {
    std::lock_guard<std::mutex> lock(t.published_lock);
    t.published.fail_code = t.fail_code;
    t.published.file_size = t.file_size;
    t.published.size_known = t.size_known;
    t.published.written_count = t.written_count;
    t.published.last_written = http_last_segment_written(t.written, t.segment_count);
    t.published.file_name = t.file_name;
}

bool HttpEngine::name_held_by_other(const HttpTask& t, const std::string& name) {
    for (HttpTask* other : all_tasks()) {
        if (other == &t || other->save_path != t.save_path) continue;
        std::lock_guard<std::mutex> lock(other->lock);
        if (other->owned_name == name) return true;
    }
    return false;
}

std::int32_t HttpEngine::http_create(const std::string& url, const std::string& cookie,
                                     const std::string& file_name, const std::string& save_path,
                                     const std::string& task_id) {
    auto t = std::make_unique<HttpTask>();
    t->url = url;
    t->cookie = cookie;
    t->save_path = http_folder(save_path);
    t->task_id = task_id;
    t->file_name = safe_file_name(file_name);
    t->created_name = t->file_name;
    // The files this task created in an earlier run: the name (or a numbered name) whose
    // owner record carries the task id and that no other task of this engine holds. In a bulk
    // creation the folder was read once: the task's records there, and none to look for when
    // it has none.
    std::shared_ptr<const FolderOwners> bulk;
    {
        std::lock_guard<std::mutex> lock(list_mutex_);
        bulk = bulk_owners_;
    }
    const std::unordered_map<std::string, OwnerRecord>* known = nullptr;
    bool look = true;
    if (bulk) {
        if (const auto folder = bulk->folders.find(t->save_path); folder != bulk->folders.end()) {
            const auto mine = folder->second.find(task_id);
            known = mine != folder->second.end() ? &mine->second : nullptr;
            look = known != nullptr;
        }
    }
    for (int n = 0; look && n <= kHttpNumberedNames; ++n) {
        const std::string candidate = n == 0 ? t->file_name : numbered_file_name(t->file_name, n);
        const std::filesystem::path path = http_owner_path(t->save_path, candidate);
        std::optional<OwnerRecord> owner;
        if (known && path.parent_path().string() + "/" == t->save_path) {
            if (const auto found = known->find(path.string()); found != known->end()) {
                owner = found->second;
            }
        } else {
            owner = read_owner_file(path);
        }
        if (!owner || owner->task_id != task_id || name_held_by_other(*t, candidate)) continue;
        if (!owner->finished_name.empty() &&
            !http_path_exists(http_part_path(t->save_path, candidate)) &&
            regular_file_at(http_target_path(t->save_path, owner->finished_name))) {
            // An earlier run finished the file and ended before the list stored it.
            t->finished_name = owner->finished_name;
            t->finished_helpers = candidate;
            t->file_name = owner->finished_name;
            break;
        }
        t->owned_name = candidate;
        t->owned_validator = owner->validator;
        t->file_name = candidate;
        if (const auto saved = read_state_file(http_state_path(t->save_path, candidate))) {
            t->file_size = saved->file_size;
            t->resume_offset = saved->resume_offset;
            t->state_loaded = true;
            if (auto set = read_segment_file(http_segments_path(t->save_path, candidate),
                                             saved->file_size)) {
                t->loaded_written = std::move(*set);
            }
        }
        break;
    }
    publish(*t);
    std::lock_guard<std::mutex> lock(list_mutex_);
    t->index = static_cast<std::int32_t>(tasks_.size() + 1);
    tasks_.push_back(std::move(t));
    return tasks_.back()->index;
}

void HttpEngine::http_start(std::int32_t index) {
    HttpTask* t = task_at(index);
    if (!t || shutting_down()) return;
    std::unique_lock<std::mutex> lock(t->lock);
    const HttpTaskState s = t->current_state();
    if (s == HttpTaskState::Starting || s == HttpTaskState::Running ||
        s == HttpTaskState::Stopping) {
        return;
    }
    if (!t->finished_name.empty()) {
        // The file was finished by an earlier run: nothing to download.
        if (regular_file_at(http_target_path(t->save_path, t->finished_name))) {
            t->file_name = t->finished_name;
            t->percent.store(100);
            publish(*t);
            t->set_state(HttpTaskState::Done);
            return;
        }
        // The finished file is gone meanwhile: the task downloads it anew.
        t->finished_name.clear();
    }
    t->set_state(HttpTaskState::Starting);
    t->restarts = 0;
    t->digest_failures = 0;
    // A removal asked for during a start that is still under way: that start goes on.
    if (t->starting) return;
    t->starting = true;
    lock.unlock();
    launch_start(*t);
}

HttpTaskStatus HttpEngine::http_query(std::int32_t index) {
    HttpTaskStatus status;
    HttpTask* t = task_at(index);
    if (!t) return status;
    status.ok = true;
    status.state = t->current_state();
    status.speed = t->speed.load();
    status.percent = t->percent.load();
    std::lock_guard<std::mutex> lock(t->published_lock);
    const HttpPublished& p = t->published;
    status.fail_code = p.fail_code;
    status.file_size = p.file_size;
    status.size_known = p.size_known;
    status.written_bytes = p.size_known
                               ? http_written_bytes(p.written_count, p.last_written, p.file_size)
                               : static_cast<std::int64_t>(p.written_count) * kHttpSegmentSize;
    status.file_name = p.file_name;
    return status;
}

void HttpEngine::http_stop(std::int32_t index) {
    HttpTask* t = task_at(index);
    if (!t) return;
    std::unique_lock<std::mutex> lock(t->lock);
    const HttpTaskState s = t->current_state();
    // A start in progress ends at its next step (its request in progress is cancelled).
    if (s == HttpTaskState::Running || s == HttpTaskState::Starting) {
        t->set_state(HttpTaskState::Stopping);
    }
    // A stop while the run waits to start over after a change on the server ends there.
    if (t->current_state() == HttpTaskState::Stopping) t->restart_pending = false;
    lock.unlock();
    // Work items waiting out a retry pause end at once.
    wake_monitor();
}

void HttpEngine::http_delete(std::int32_t index) {
    HttpTask* t = task_at(index);
    if (!t) return;
    std::unique_lock<std::mutex> lock(t->lock);
    const HttpTaskState s = t->current_state();
    t->restart_pending = false;
    t->set_state(HttpTaskState::Removing);
    const bool idle = s == HttpTaskState::New || s == HttpTaskState::Stopped ||
                      s == HttpTaskState::Aborted || s == HttpTaskState::Removing ||
                      s == HttpTaskState::Done;
    if (idle && !t->starting && t->active_count == 0) {
        remove_files(*t, lock);
        return;
    }
    lock.unlock();
    wake_monitor();
}

void HttpEngine::set_speed_limit(std::int64_t bytes_per_second) {
    rate_limit_.set_limit(bytes_per_second);
}

// ---- the engine interface ----

std::unique_ptr<EngineTask> HttpEngine::create(const EngineTaskSpec& spec) {
    const std::int32_t index =
        http_create(spec.url, spec.cookie, spec.filename, spec.save_path, spec.task_id);
    return std::make_unique<HttpEngineTask>(index, safe_file_name(spec.filename));
}

void HttpEngine::begin_bulk_create(const std::vector<EngineTaskSpec>& specs) {
    auto owners = std::make_shared<FolderOwners>();
    for (const EngineTaskSpec& spec : specs) {
        auto [folder, added] = owners->folders.try_emplace(http_folder(spec.save_path));
        if (added) folder->second = read_folder_owners(folder->first);
    }
    std::lock_guard<std::mutex> lock(list_mutex_);
    bulk_owners_ = std::move(owners);
}

void HttpEngine::end_bulk_create() {
    std::lock_guard<std::mutex> lock(list_mutex_);
    bulk_owners_.reset();
}

void HttpEngine::start(EngineTask& task) { http_start(as_http(task).index); }

void HttpEngine::recreate(EngineTask&, const EngineTaskSpec&) {
    // A stopped task starts again as it is.
}

EngineReport HttpEngine::query(EngineTask& task) {
    const HttpEngineTask& http = as_http(task);
    const HttpTaskStatus status = http_query(http.index);
    EngineReport report;
    if (!status.ok) return report;
    report.valid = true;
    report.speed = static_cast<std::uint32_t>(std::max(0, status.speed));
    report.percent = status.percent;
    report.failure_code = status.fail_code;
    switch (status.state) {
        case HttpTaskState::Done:
            report.state = EngineState::Completed;
            break;
        case HttpTaskState::Running:
            report.state = EngineState::Running;
            break;
        case HttpTaskState::Stopped:
            report.state = EngineState::Stopped;
            break;
        case HttpTaskState::Aborted:
            report.state = EngineState::Failed;
            break;
        default:
            report.state = EngineState::NoChange;
            break;
    }
    if (status.file_name != http.name) report.file_name = status.file_name;
    return report;
}

void HttpEngine::stop(EngineTask& task) { http_stop(as_http(task).index); }

void HttpEngine::discard(EngineTask& task, const EngineTaskSpec&) {
    http_delete(as_http(task).index);
}

void HttpEngine::finish(EngineTask& task) {
    // The list has stored the task as completed: the finished file's owner record goes.
    http_finish(as_http(task).index);
}

void HttpEngine::discard_after_stop(EngineTask& task, const EngineTaskSpec&) {
    http_delete(as_http(task).index);
}

// ---- start procedure ----

void HttpEngine::launch_start(HttpTask& t) {
    // The previous start thread has handed its work on or is returning from it; the new
    // thread joins it first, so the caller (the user-interface thread among them) never
    // waits for it.
    auto previous = std::make_shared<std::thread>(std::move(t.start_thread));
    try {
        t.start_thread = std::thread([this, &t, previous] {
            if (previous->joinable()) previous->join();
            start_procedure(t);
        });
    } catch (const std::system_error&) {
        // No thread could be created (the system's limit): this task fails, not the program.
        if (previous->joinable()) previous->join();
        abort_start(t, kHttpFailThread);
    }
}

void HttpEngine::abort_start(HttpTask& t, std::int32_t code) {
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.current_state() == HttpTaskState::Starting) {
        t.fail_code = code;
        publish(t);
        t.set_state(HttpTaskState::Aborted);
    }
    t.starting = false;
    if (t.current_state() != HttpTaskState::Aborted) {
        // Stopped or removed meanwhile: that request wins over the failure.
        if (t.current_state() == HttpTaskState::Stopping) {
            t.set_state(HttpTaskState::Stopped);
        }
        wake_monitor();
    }
}

// A start that a stop or a removal overtook ends here: nothing was handed out.
void HttpEngine::end_start(HttpTask& t) {
    std::lock_guard<std::mutex> lock(t.lock);
    t.starting = false;
    if (t.current_state() == HttpTaskState::Stopping) {
        t.set_state(HttpTaskState::Stopped);
    } else if (t.current_state() == HttpTaskState::Starting) {
        // Only the engine's end stops a start without a request.
        t.set_state(HttpTaskState::Stopped);
    }
    wake_monitor();
}

bool HttpEngine::start_cancelled(HttpTask& t) {
    return shutting_down() || t.current_state() != HttpTaskState::Starting;
}

HttpAbortCheck HttpEngine::task_abort_check(HttpTask& t) {
    HttpTask* task = &t;
    return [this, task] {
        const HttpTaskState s = task->current_state();
        return shutting_down() || (s != HttpTaskState::Starting && s != HttpTaskState::Running);
    };
}

// Chooses the name the run writes under and opens its part file. A candidate is taken when
// no target exists under it and its files are this task's own (owner record with its id) or
// there are none at all (the part file is then created anew, exclusively); a candidate whose
// files belong to another download, or that are there without a record, is skipped.
std::unique_ptr<HttpPartFile> HttpEngine::claim_name(HttpTask& t, std::string& name, bool& created,
                                                     bool& own_files) {
    std::string owned;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        owned = t.owned_name;
    }
    created = false;
    own_files = false;
    for (int n = 0; n <= kHttpNumberedNames; ++n) {
        const std::string candidate = n == 0 ? name : numbered_file_name(t.created_name, n);
        if (http_path_exists(http_target_path(t.save_path, candidate))) continue;
        if (name_held_by_other(t, candidate)) continue;
        const auto owner = read_owner_file(http_owner_path(t.save_path, candidate));
        const bool mine =
            !owned.empty() && candidate == owned && owner && owner->task_id == t.task_id;
        if (!mine && (owner || http_path_exists(http_state_path(t.save_path, candidate)) ||
                      http_path_exists(http_owner_path(t.save_path, candidate)))) {
            continue;
        }
        HttpPartFile::ClaimResult result = HttpPartFile::ClaimResult::Failed;
        auto part =
            HttpPartFile::claim(http_part_path(t.save_path, candidate), !mine, result, created);
        if (result == HttpPartFile::ClaimResult::Busy ||
            result == HttpPartFile::ClaimResult::Exists) {
            continue;
        }
        if (!part) return nullptr;
        name = candidate;
        own_files = mine;
        return part;
    }
    return nullptr;
}

void HttpEngine::start_procedure(HttpTask& t) {
    // Work items of an earlier run may still be ending (a run that aborted while other
    // segments were in transfer): they must be gone before this run touches the files.
    bool resume = false;
    bool all_written = false;
    RunPlan kept;
    {
        std::unique_lock<std::mutex> lock(t.lock);
        ++t.generation;
        t.drained.wait(lock, [&] { return t.active_count == 0 || shutting_down(); });
        const bool own = t.state_loaded && !t.owned_name.empty() && t.owned_name == t.file_name &&
                         t.file_size > 0;
        const bool set_full = !t.loaded_written.empty() &&
                              std::find(t.loaded_written.begin(), t.loaded_written.end(), false) ==
                                  t.loaded_written.end();
        all_written = own && (t.resume_offset >= t.file_size || set_full);
        resume = own && !all_written && (t.resume_offset > 0 || !t.loaded_written.empty());
        kept.ranged = true;
        kept.size_known = true;
        kept.size = t.file_size;
        kept.validator = t.owned_validator;
    }
    if (start_cancelled(t)) return end_start(t);
    if (all_written) {
        // An earlier run wrote every segment and ended before the part file got its name: only
        // the finish is left to do, without a request.
        switch (begin_run(t, kept, nullptr, 0)) {
            case BeginResult::Running:
            case BeginResult::Failed:
                return;
            case BeginResult::Stopped:
            case BeginResult::RetryFromStart:
                return end_start(t);
        }
    }

    // One connection for the whole start: the first request, the classic probe when that
    // request had no usable answer, and the first work item's later runs. An idle connection
    // to the server (another task's, or this task's earlier run's) is taken when there is one.
    HttpConnectionLease connection(connections_, t.url);
    HttpProbeResult probe;
    for (int attempt = 1;; ++attempt) {
        // The first run is asked for at once; its answer decides the run.
        FirstOutcome first = work_loop(t, SegmentRun{}, true, resume, *connection);
        if (first == FirstOutcome::RetryFromStart) {
            first = work_loop(t, SegmentRun{}, true, false, *connection);
        }
        switch (first) {
            case FirstOutcome::Worked:
            case FirstOutcome::Failed:
                return;
            case FirstOutcome::Stopped:
                return end_start(t);
            case FirstOutcome::RetryFromStart:
            case FirstOutcome::NoAnswer:
                break;
        }

        // No usable first answer: the classic probe decides.
        probe = http_probe(*connection, t.url, t.cookie, options_.limits, task_abort_check(t));
        if (start_cancelled(t)) return end_start(t);
        if (probe.ok) break;
        // A server that is away or busy for now: the start begins again after a pause.
        if (!http_status_transient(probe.status) ||
            !pause_before_retry(t, attempt, kHttpFailServer, probe.retry_after,
                                HttpTaskState::Starting)) {
            return abort_start(t, kHttpFailServer);
        }
        if (start_cancelled(t)) return end_start(t);
    }
    // The probe's connection goes back to the cache before the work items are handed out,
    // so that one of them carries on over it.
    connection.release();
    RunPlan plan;
    plan.ranged = probe.size_known && probe.ranges;
    plan.size_known = probe.size_known;
    plan.size = probe.size_known ? probe.file_size : 0;
    plan.validator = probe.validator;
    plan.digest = probe.digest;
    const BeginResult begun = begin_run(t, plan, nullptr, 0);
    if (begun == BeginResult::Stopped || begun == BeginResult::RetryFromStart) {
        return end_start(t);
    }
}

// ---- work items ----

}  // namespace zemlo::download
