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
constexpr int kNumberedNames = 100;

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

bool regular_file_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// Removes what a finished download keeps of its helper files under `name` (empty: nothing):
// a state file and a set a crash left, and the owner record last.
void remove_finished_helpers(const std::string& save_path, const std::string& name) {
    if (name.empty()) return;
    remove_state_file(http_state_path(save_path, name));
    remove_segment_file(http_segments_path(save_path, name));
    remove_owner_file(http_owner_path(save_path, name));
}

// The first written segment from `from` on; the segment count when there is none.
std::int32_t next_written(const HttpTask& t, std::int32_t from) {
    return http_next_written(t.written, t.segment_count, from);
}

// The bytes of the task's written segments.
std::int64_t written_bytes(const HttpTask& t) {
    return http_written_bytes(t.written_count,
                              http_last_segment_written(t.written, t.segment_count), t.file_size);
}

// Renames without replacing an existing file.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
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

struct HttpRunHash {
    std::mutex lock;  // held while the bytes are hashed
    FileSha256 sha;
};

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
    for (int n = 0; look && n <= kNumberedNames; ++n) {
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
            !path_exists(http_part_path(t->save_path, candidate)) &&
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
    for (int n = 0; n <= kNumberedNames; ++n) {
        const std::string candidate = n == 0 ? name : numbered_file_name(t.created_name, n);
        if (path_exists(http_target_path(t.save_path, candidate))) continue;
        if (name_held_by_other(t, candidate)) continue;
        const auto owner = read_owner_file(http_owner_path(t.save_path, candidate));
        const bool mine =
            !owned.empty() && candidate == owned && owner && owner->task_id == t.task_id;
        if (!mine && (owner || path_exists(http_state_path(t.save_path, candidate)) ||
                      path_exists(http_owner_path(t.save_path, candidate)))) {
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
    t.percent.store(http_written_percent(written_bytes(t), t.file_size));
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
    remove_finished_helpers(t.save_path, finished_helpers);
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
    t.percent.store(done ? 100 : http_written_percent(written_bytes(t), t.file_size));
    if (done) {
        lock.unlock();
        finish_task(t);
        return;
    }
    save_state(t, lock);
}

// ---- hashing ----

void HttpEngine::wake_hasher() {
    {
        std::lock_guard<std::mutex> lock(hash_mutex_);
        hash_woken_ = true;
    }
    hash_cv_.notify_one();
}

void HttpEngine::hasher_main() {
    while (!shutting_down()) {
        {
            std::unique_lock<std::mutex> lock(hash_mutex_);
            hash_cv_.wait(lock, [&] { return hash_woken_ || shutting_down(); });
            hash_woken_ = false;
        }
        for (HttpTask* t : all_tasks()) {
            if (shutting_down()) return;
            hash_written(*t);
        }
    }
}

void HttpEngine::hash_written(HttpTask& t) {
    // The bytes below the first gap are final; they are hashed without the task lock, under
    // the hasher's own (the finish takes it for the rest). A new run's hasher replaces this
    // one, so bytes of an earlier run never reach a later run's digest.
    std::shared_ptr<HttpRunHash> hasher;
    std::int64_t end = 0;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        if (!t.hasher || !t.part || t.current_state() != HttpTaskState::Running || t.finishing) {
            return;
        }
        end = std::min(http_segment_first_byte(t.watermark), t.file_size);
        hasher = t.hasher;
        fd = t.part->duplicate_fd();
    }
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> lock(hasher->lock);
        if (hasher->sha.hashed() < end) {
            hasher->sha.advance(fd, end, [this] { return shutting_down(); });
        }
    }
    ::close(fd);
}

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
    if (t.size_known) t.percent.store(http_written_percent(written_bytes(t), t.file_size));
    save_state(t, lock);
    if (t.current_state() != HttpTaskState::Stopping) return;
    t.part.reset();
    t.set_state(HttpTaskState::Stopped);
}

// Moves the complete part file to the target name. The closing and the renames happen
// outside the task lock (`finishing` keeps the monitor's other steps away meanwhile).
//
// Every step leaves files from which the next start knows what is left to do: the state file
// and the set say "all written" before anything moves; the owner record names the finished
// file before the rename; the state file and the set go after it; the owner record itself stays
// until http_finish (the list has stored the task as completed), so a task that ends anywhere
// in between is found finished at its next start and never downloaded again.
void HttpEngine::finish_task(HttpTask& t) {
    std::unique_lock<std::mutex> lock(t.lock);
    if (t.current_state() != HttpTaskState::Running || !complete(t) || t.finishing) return;
    t.finish_ready = false;
    t.finishing = true;
    std::shared_ptr<HttpPartFile> part = std::move(t.part);
    const std::string current = t.file_name;
    const std::string created = t.created_name;
    const std::int64_t size = t.file_size;
    const std::vector<bool> written = t.written;
    const OwnerRecord owner{t.task_id, t.validator.empty() ? t.owned_validator : t.validator, {}};
    const std::optional<Sha256Digest> digest = t.digest;
    const std::shared_ptr<HttpRunHash> hasher = std::move(t.hasher);
    lock.unlock();

    // The data is on the disk before any file says it is complete.
    const int fd = part ? part->duplicate_fd() : -1;
    bool ok = fd >= 0 && ::fdatasync(fd) == 0;
    // A file the server stated a digest for must have it: the hash goes on from what the
    // monitor hashed during the run.
    bool mismatch = false;
    if (ok && digest) {
        std::optional<Sha256Digest> computed;
        if (hasher) {
            std::lock_guard<std::mutex> hash_lock(hasher->lock);
            if (hasher->sha.advance_to_end(fd, [this] { return shutting_down(); })) {
                computed = hasher->sha.finish();
            }
        }
        ok = computed.has_value();
        mismatch = ok && *computed != *digest;
    }
    if (fd >= 0) ::close(fd);
    part.reset();
    if (mismatch) return digest_mismatch(t);
    const std::filesystem::path part_path = http_part_path(t.save_path, current);
    const std::filesystem::path state_path = http_state_path(t.save_path, current);
    const std::filesystem::path set_path = http_segments_path(t.save_path, current);
    const std::filesystem::path owner_path = http_owner_path(t.save_path, current);
    if (ok && size > 0) {
        ok = write_segment_temp(set_path, size, written) && commit_segment_temp(set_path) &&
             write_state_file(state_path, StateFileValues{size, size});
    }

    std::string name = current;
    bool renamed = false;
    // A file that appeared under the target name meanwhile is never replaced.
    for (int n = 0; ok && !renamed && n <= kNumberedNames; ++n) {
        if (n > 0) {
            name = numbered_file_name(created, n);
            if (path_exists(http_part_path(t.save_path, name)) ||
                path_exists(http_state_path(t.save_path, name)) ||
                path_exists(http_owner_path(t.save_path, name))) {
                continue;
            }
        }
        if (path_exists(http_target_path(t.save_path, name))) continue;
        OwnerRecord finished = owner;
        finished.finished_name = name;
        if (!write_owner_file(owner_path, finished)) {
            ok = false;
            break;
        }
        renamed = rename_no_replace(part_path, http_target_path(t.save_path, name));
        if (!renamed && errno != EEXIST) break;
    }
    if (renamed) {
        remove_state_file(state_path);
        remove_segment_file(set_path);
    } else {
        // The part file stays complete under its name; the record no longer names a file.
        write_owner_file(owner_path, owner);
    }

    lock.lock();
    t.finishing = false;
    if (!renamed) {
        if (t.current_state() == HttpTaskState::Running) {
            // The code is published before the state, so a query that sees Aborted sees it too.
            if (t.fail_code == 0) t.fail_code = kHttpFailWrite;
            publish(t);
            t.set_state(HttpTaskState::Aborted);
        }
        publish(t);
        return;
    }
    // The finished file is no longer the task's to remove; its owner record goes at
    // http_finish.
    t.owned_name.clear();
    t.owned_validator.clear();
    t.state_loaded = false;
    t.finished_name = name;
    t.finished_helpers = current;
    t.file_name = name;
    t.resume_offset = t.file_size;
    t.watermark = t.segment_count;
    t.percent.store(100);
    t.fail_code = 0;
    const HttpTaskState s = t.current_state();
    if (s == HttpTaskState::Running || s == HttpTaskState::Stopping) {
        publish(t);
        t.set_state(HttpTaskState::Done);
    }
    publish(t);
}

void HttpEngine::digest_mismatch(HttpTask& t) {
    // The bytes are not the file the server described. Nothing of them is kept for a later
    // run: the state file and the set go, so no start finishes the part file as it is.
    std::unique_lock<std::mutex> lock(t.lock);
    remove_state_file(http_state_path(t.save_path, t.file_name));
    remove_segment_file(http_segments_path(t.save_path, t.file_name));
    t.finishing = false;
    t.state_loaded = false;
    t.loaded_written.clear();
    t.saved_resume = -1;
    t.saved_written = -1;
    if (t.current_state() != HttpTaskState::Running) {
        // Stopped or removed meanwhile: that request is carried out as usual.
        if (t.current_state() == HttpTaskState::Stopping) t.set_state(HttpTaskState::Stopped);
        publish(t);
        wake_monitor();
        return;
    }
    if (++t.digest_failures > 1) {
        // The code is published before the state, so a query that sees Aborted sees it too.
        t.fail_code = kHttpFailDigest;
        publish(t);
        t.set_state(HttpTaskState::Aborted);
        return;
    }
    // Once more from the start.
    t.file_size = 0;
    t.resume_offset = 0;
    t.set_state(HttpTaskState::Starting);
    t.starting = true;
    lock.unlock();
    launch_start(t);
}

void HttpEngine::http_finish(std::int32_t index) {
    HttpTask* t = task_at(index);
    if (!t) return;
    std::string helpers;
    {
        std::lock_guard<std::mutex> lock(t->lock);
        if (t->current_state() != HttpTaskState::Done) return;
        helpers = std::move(t->finished_helpers);
        t->finished_helpers.clear();
        t->finished_name.clear();
    }
    remove_finished_helpers(t->save_path, helpers);
}

}  // namespace zemlo::download
