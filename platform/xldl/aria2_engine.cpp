#include "platform/xldl/aria2_engine.h"

#include <aria2/aria2.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/os/atomic_file.h"
#include "platform/xldl/xldl.h"

namespace zemlo::xldl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kResumeSuffix = ".aria2";
// The owner record beside a file the engine writes: which URL the task that wrote it
// fetched. It lets XL_DelTempFile, after a restart (when no live task knows the file), tell
// the files of the task asking from those of another task of the same name.
constexpr const char* kOwnerSuffix = ".xlowner";
constexpr std::string_view kOwnerMagic = "zemlo-xldl-owner 1\n";

std::string owner_text(const std::string& url) { return std::string(kOwnerMagic) + url + "\n"; }

void write_owner(const std::string& path, const std::string& url) {
    os::replace_file(path + kOwnerSuffix, owner_text(url));
}

bool owner_is(const std::string& path, const std::string& url) {
    return os::read_whole_file(path + kOwnerSuffix) == owner_text(url);
}

// Options of the whole session. Configuration files and ~/.netrc are not read (a URL from
// the page must not pick up the user's credentials), a downloaded .torrent or Metalink file is
// never followed, and nothing is printed. The scheduler limits how many tasks run, so the
// session does not hold started tasks back.
aria2::KeyVals session_options() {
    return {{"no-conf", "true"},
            {"quiet", "true"},
            {"summary-interval", "0"},
            {"no-netrc", "true"},
            {"follow-torrent", "false"},
            {"follow-metalink", "false"},
            {"enable-dht", "false"},
            {"enable-dht6", "false"},
            {"max-concurrent-downloads", "100"},
            {"file-allocation", "none"},
            {"continue", "false"},
            {"always-resume", "false"}};
}

// One task, handed to the session when it is first started (aria2 honours its "pause" option
// only with its RPC server on, so a task is not added paused ahead of time). Resuming works through
// aria2's resume file beside the file; a file that exists without one is never resumed into or
// overwritten: with auto-renaming aria2 writes "name.1.ext", without it the task fails with
// code 13.
aria2::KeyVals download_options(const TaskRequest& r) {
    std::string connections = std::to_string(r.connections);
    aria2::KeyVals o{{"dir", r.save_path},
                     {"allow-overwrite", "false"},
                     {"auto-file-renaming", r.auto_rename ? "true" : "false"},
                     {"split", connections},
                     {"max-connection-per-server", connections}};
    if (!r.filename.empty()) o.emplace_back("out", r.filename);
    if (!r.cookie.empty()) o.emplace_back("header", "Cookie: " + r.cookie);
    if (!r.referer.empty()) o.emplace_back("referer", r.referer);
    if (!r.resume) o.emplace_back("remove-control-file", "true");
    return o;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

}  // namespace

// One download as the session thread saw it after a run.
struct Aria2Engine::Observed {
    std::uint32_t handle = 0;
    TaskReport report;
    std::string path;
    bool path_known = false;
};

Aria2Engine::~Aria2Engine() { uninit(); }

bool Aria2Engine::init() {
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (running_) return true;
        stopping_ = false;
    }
    std::promise<bool> started;
    std::future<bool> ready = started.get_future();
    try {
        thread_ = std::thread(&Aria2Engine::session_main, this, &started);
    } catch (const std::system_error&) {
        return false;  // no session thread: the engine is not initialised
    }
    if (!ready.get()) {
        thread_.join();
        return false;
    }
    std::lock_guard lock(mutex_);
    running_ = true;
    return true;
}

void Aria2Engine::uninit() {
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    tasks_.clear();
    queue_.clear();
    stopping_ = false;
}

std::uint32_t Aria2Engine::create(const TaskRequest& request, const void* origin) {
    std::lock_guard lock(mutex_);
    if (!running_) return 0;
    std::uint32_t handle = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;
    Task& task = tasks_[handle];
    task.request = request;
    task.origin = origin;
    task.check = check_task_request(request);
    return handle;
}

bool Aria2Engine::start(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return false;
    Task& task = it->second;
    if (task.check != 0) {
        task.report.stat = xl::info::kStatFailed;
        task.report.fail_code = task.check;
        return true;
    }
    if (task.report.stat == xl::info::kStatStopped) task.report.stat = xl::info::kStatRunning;
    ++task.pending;
    if (task.added) {
        enqueue({Kind::Unpause, handle, {}});
    } else {
        task.added = true;
        enqueue({Kind::Add, handle, task.request});
    }
    return true;
}

bool Aria2Engine::stop(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return false;
    if (it->second.added) {
        ++it->second.pending;
        enqueue({Kind::Pause, handle, {}});
    }
    return true;
}

bool Aria2Engine::remove(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return false;
    bool added = it->second.added;
    tasks_.erase(it);
    if (added) enqueue({Kind::Remove, handle, {}});
    return true;
}

std::optional<TaskReport> Aria2Engine::query(std::uint32_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return std::nullopt;
    return it->second.report;
}

bool Aria2Engine::delete_temp_files(const TaskRequest& request, const void* origin) {
    // Only files this task wrote: the file a live task created from `origin` with the same
    // request resolved to; without one (after a restart), the file the request names when
    // its owner record says the same URL wrote it and no live task writes it.
    std::vector<std::string> candidates;
    std::vector<std::string> others;  // files other live tasks write
    {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, task] : tasks_) {
            if (task.path.empty()) continue;
            const bool mine = task.origin == origin && task.request == request;
            (mine ? candidates : others).push_back(task.path);
        }
    }
    if (candidates.empty()) {
        std::string nominal = nominal_path(request);
        if (!nominal.empty() && owner_is(nominal, request.url)) candidates.push_back(nominal);
    }
    bool removed = false;
    for (const std::string& path : candidates) {
        if (std::find(others.begin(), others.end(), path) != others.end()) continue;
        std::string resume_file = path + kResumeSuffix;
        if (!exists(resume_file)) continue;
        std::error_code ec;
        removed |= fs::remove(path, ec);
        removed |= fs::remove(resume_file, ec);
        fs::remove(path + kOwnerSuffix, ec);
    }
    return removed;
}

void Aria2Engine::enqueue(Command command) {
    queue_.push_back(std::move(command));
    wake_.notify_one();
}

void Aria2Engine::session_main(std::promise<bool>* started) {
    // libaria2's global state does not survive libraryDeinit (a later session cannot be
    // created), so it is set up once per process and left to the process's end.
    static std::once_flag library_ready;
    std::call_once(library_ready, [] { aria2::libraryInit(); });
    aria2::SessionConfig config;
    config.keepRunning = true;
    config.useSignalHandler = false;
    aria2::Session* session = aria2::sessionNew(session_options(), config);
    started->set_value(session != nullptr);
    if (session == nullptr) return;
    // State: `busy` while a download is active or waiting (the session must keep running);
    // otherwise the thread sleeps until a command arrives.
    bool busy = false;
    for (;;) {
        std::deque<Command> batch;
        bool stop = false;
        {
            std::unique_lock lock(mutex_);
            if (!busy) wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            batch.swap(queue_);
            stop = stopping_;
        }
        for (const Command& command : batch) apply(session, command);
        if (stop) break;
        // One poll: returns at the first network event, at the latest after a second.
        if (busy || !batch.empty()) aria2::run(session, aria2::RUN_ONCE);
        busy = publish(session);
    }
    // Halting the downloads writes their resume files.
    aria2::shutdown(session, false);
    while (aria2::run(session, aria2::RUN_ONCE) > 0) {
    }
    aria2::sessionFinal(session);
    gids_.clear();
    draining_.clear();
}

void Aria2Engine::apply(void* session_ptr, const Command& command) {
    auto* session = static_cast<aria2::Session*>(session_ptr);
    auto gid = gids_.find(command.handle);
    bool known = gid != gids_.end();
    bool refused = false;
    switch (command.kind) {
        case Kind::Add: {
            aria2::A2Gid added = 0;
            if (aria2::addUri(session, &added, {command.request.url},
                              download_options(command.request)) == 0) {
                gids_[command.handle] = added;
            } else {
                refused = true;
            }
            break;
        }
        case Kind::Unpause:
            if (known) aria2::unpauseDownload(session, gid->second);
            break;
        case Kind::Pause:
            if (known) aria2::pauseDownload(session, gid->second, true);
            break;
        case Kind::Remove:
            if (known) {
                aria2::removeDownload(session, gid->second, true);
                draining_.push_back(gid->second);
                gids_.erase(gid);
            }
            return;  // the task is already gone from the table
    }
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(command.handle);
    if (it == tasks_.end()) return;
    Task& task = it->second;
    --task.pending;
    if (refused || (command.kind == Kind::Unpause && !known)) {
        task.report.stat = xl::info::kStatFailed;
        task.report.fail_code = XLDL_FAIL_REFUSED;
    }
}

bool Aria2Engine::publish(void* session_ptr) {
    auto* session = static_cast<aria2::Session*>(session_ptr);
    bool busy = false;
    std::vector<Observed> seen;
    seen.reserve(gids_.size());
    for (const auto& [handle, gid] : gids_) {
        aria2::DownloadHandle* dh = aria2::getDownloadHandle(session, gid);
        if (dh == nullptr) continue;  // result dropped by the session: keep the last report
        Observed o;
        o.handle = handle;
        TaskReport& r = o.report;
        aria2::DownloadStatus status = dh->getStatus();
        r.total_size = dh->getTotalLength();
        r.downloaded = dh->getCompletedLength();
        switch (status) {
            case aria2::DOWNLOAD_ACTIVE:
            case aria2::DOWNLOAD_WAITING:
                r.stat = xl::info::kStatRunning;
                busy = true;
                break;
            case aria2::DOWNLOAD_COMPLETE:
                r.stat = xl::info::kStatComplete;
                break;
            case aria2::DOWNLOAD_ERROR:
                r.stat = xl::info::kStatFailed;
                r.fail_code = dh->getErrorCode();
                break;
            case aria2::DOWNLOAD_PAUSED:
            case aria2::DOWNLOAD_REMOVED:
                r.stat = xl::info::kStatStopped;
                break;
        }
        if (status == aria2::DOWNLOAD_ACTIVE) r.speed = dh->getDownloadSpeed();
        if (status == aria2::DOWNLOAD_COMPLETE) {
            r.percent = 1.0f;
        } else if (r.total_size > 0) {
            double ratio = static_cast<double>(r.downloaded) / static_cast<double>(r.total_size);
            // Only a complete task shows 100.
            r.percent = std::min(static_cast<float>(ratio), 0.99999994f);
        }
        if (dh->getNumFiles() > 0) o.path = dh->getFile(1).path;
        aria2::deleteDownloadHandle(dh);
        seen.push_back(std::move(o));
    }
    std::erase_if(draining_, [&](aria2::A2Gid gid) {
        aria2::DownloadHandle* dh = aria2::getDownloadHandle(session, gid);
        if (dh == nullptr) return true;
        aria2::DownloadStatus status = dh->getStatus();
        aria2::deleteDownloadHandle(dh);
        bool moving = status == aria2::DOWNLOAD_ACTIVE || status == aria2::DOWNLOAD_WAITING;
        busy |= moving;
        return !moving;
    });
    // The path names the task's own file once aria2 has written to it (after choosing a free
    // name) or left its resume file beside it; before that it may name someone else's file.
    for (Observed& o : seen) {
        o.path_known =
            !o.path.empty() && (o.report.stat == xl::info::kStatComplete ||
                                o.report.downloaded > 0 || exists(o.path + kResumeSuffix));
    }
    std::vector<std::pair<std::string, std::string>> owners;  // path, URL: newly known files
    std::vector<std::string> finished;
    {
        std::lock_guard lock(mutex_);
        for (Observed& o : seen) {
            auto it = tasks_.find(o.handle);
            if (it == tasks_.end() || it->second.pending > 0) continue;
            Task& task = it->second;
            if (o.path_known && o.report.stat != xl::info::kStatComplete &&
                task.path != o.path) {
                owners.emplace_back(o.path, task.request.url);
            }
            if (o.path_known) task.path = o.path;
            if (o.report.stat == xl::info::kStatComplete && !task.path.empty()) {
                finished.push_back(task.path);
            }
            o.report.file_name =
                task.path.empty() ? std::string() : fs::path(task.path).filename().string();
            task.report = std::move(o.report);
        }
    }
    // Outside the lock: a query never waits for the disk.
    for (const auto& [path, url] : owners) write_owner(path, url);
    for (const std::string& path : finished) {
        std::error_code ec;
        fs::remove(path + kOwnerSuffix, ec);
    }
    return busy;
}

}  // namespace zemlo::xldl
