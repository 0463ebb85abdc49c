#include "platform/xldl/aria2_engine.h"

#include <aria2/aria2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/os/atomic_file.h"
#include "platform/os/file_io.h"
#include "platform/xldl/target_claim.h"
#include "platform/xldl/xldl.h"

namespace zemlo::xldl {
namespace {

namespace fs = std::filesystem;

// The owner record beside a file the engine writes (target_claim.h: kOwnerSuffix): which URL
// the task that wrote it fetched. It lets XL_DelTempFile, after a restart (when no live task
// knows the file), tell the files of the task asking from those of another task of the same
// name.
constexpr std::string_view kOwnerMagic = "zemlo-xldl-owner 1\n";

// How often libaria2 saves the resume file of a running download.
constexpr int kResumeSaveSeconds = 1;

std::string owner_text(const std::string& url) { return std::string(kOwnerMagic) + url + "\n"; }

std::string owner_path(const std::string& path) { return path + std::string(kOwnerSuffix); }

std::string resume_path(const std::string& path) { return path + std::string(kResumeSuffix); }

void write_owner(const std::string& path, const std::string& url) {
    os::replace_file(owner_path(path), owner_text(url));
}

// Read only from a regular file at the path: a link is not followed, a FIFO not waited on.
bool owner_is(const std::string& path, const std::string& url) {
    const std::string expected = owner_text(url);
    const int fd = ::open(owner_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string text(expected.size() + 1, '\0');
    std::size_t got = 0;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) os::read_all_at(fd, text.data(), text.size(), 0, &got);
    ::close(fd);
    return regular && got == expected.size() && text.compare(0, got, expected) == 0;
}

// Options of the whole session. Configuration files and ~/.netrc are not read (a URL from
// the page must not pick up the user's credentials), a downloaded .torrent or Metalink file is
// never followed, and nothing is printed. The scheduler limits how many tasks run, so the
// session does not hold started tasks back. Resume files are saved every second, so a crash
// loses at most about a second of progress (libaria2's default is a minute).
aria2::KeyVals session_options(std::int64_t speed_limit) {
    return {{"max-overall-download-limit", std::to_string(speed_limit)},
            {"no-conf", "true"},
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
            {"always-resume", "false"},
            {"auto-save-interval", std::to_string(kResumeSaveSeconds)}};
}

// One task, handed to the session when it is first started (aria2 honours its "pause" option
// only with its RPC server on, so a task is not added paused ahead of time), once it is
// prepared: `r` carries the URL its redirects end at, the cookie only when that URL is of the
// first one's origin, and the name of the file claimed for it. Resuming works through aria2's
// resume file beside the file; otherwise the file is the engine's own new empty one, which
// aria2 may overwrite. A file that was there before is never resumed into or overwritten: the
// claim took "name.1.ext" instead, or failed with code 13 when renaming is off.
aria2::KeyVals download_options(const TaskRequest& r, bool resume) {
    std::string connections = std::to_string(r.connections);
    aria2::KeyVals o{{"dir", r.save_path},
                     {"out", r.filename},
                     {"allow-overwrite", resume ? "false" : "true"},
                     {"auto-file-renaming", "false"},
                     {"split", connections},
                     {"max-connection-per-server", connections}};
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
    abort_preparing_ = false;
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
    abort_preparing_ = true;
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
        std::string resume_file = resume_path(path);
        if (!exists(resume_file)) continue;
        std::error_code ec;
        removed |= fs::remove(path, ec);
        removed |= fs::remove(resume_file, ec);
        fs::remove(owner_path(path), ec);
    }
    return removed;
}

void Aria2Engine::set_speed_limit(std::int64_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    speed_limit_ = std::max<std::int64_t>(0, bytes_per_second);
    speed_limit_changed_ = true;
    wake_.notify_one();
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
    std::int64_t speed_limit = 0;
    {
        std::lock_guard lock(mutex_);
        speed_limit = speed_limit_;
        speed_limit_changed_ = false;
    }
    aria2::Session* session = aria2::sessionNew(session_options(speed_limit), config);
    started->set_value(session != nullptr);
    if (session == nullptr) return;
    // State: `busy` while a download is active or waiting (the session must keep running);
    // otherwise the thread sleeps until a command arrives.
    bool busy = false;
    for (;;) {
        std::deque<Command> batch;
        bool stop = false;
        std::optional<std::int64_t> new_limit;
        {
            std::unique_lock lock(mutex_);
            if (!busy) {
                wake_.wait(lock, [this] {
                    return !queue_.empty() || stopping_ || prepared_ready_ || speed_limit_changed_;
                });
            }
            batch.swap(queue_);
            stop = stopping_;
            prepared_ready_ = false;
            if (speed_limit_changed_) new_limit = speed_limit_;
            speed_limit_changed_ = false;
        }
        // A new limit applies to the running downloads at once.
        if (new_limit) {
            aria2::changeGlobalOption(session,
                                      {{"max-overall-download-limit", std::to_string(*new_limit)}});
        }
        // A task still being prepared keeps its commands, in order, until it is added.
        for (const Command& command : batch) {
            auto parked = parked_.find(command.handle);
            if (parked != parked_.end()) {
                parked->second.held.push_back(command);
            } else {
                apply(session, command);
            }
        }
        settle(session);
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
    parked_.clear();  // waits for preparations still running (they end at the abort)
}

Aria2Engine::Prepared Aria2Engine::prepare(TaskRequest request) {
    Prepared p;
    const RedirectCheck check = check_redirects(request.url, request.cookie, redirects_,
                                                [this] { return abort_preparing_.load(); });
    if (check.downgrade) {
        p.fail_code = XLDL_FAIL_INSECURE_REDIRECT;
    } else {
        request.url = check.url;
        if (!check.same_origin) request.cookie.clear();
        const std::string name =
            request.filename.empty() ? name_from_url(check.url) : request.filename;
        const TargetClaim claim =
            claim_target(request.save_path, name, request.auto_rename, request.resume);
        p.fail_code = claim.fail_code;
        p.resume = claim.resume;
        request.filename = claim.name;
    }
    p.request = std::move(request);
    return p;
}

void Aria2Engine::settle(void* session_ptr) {
    auto* session = static_cast<aria2::Session*>(session_ptr);
    for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->second.prepared.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        const std::uint32_t handle = it->first;
        Prepared p = it->second.prepared.get();
        it->second.worker.join();
        std::deque<Command> held = std::move(it->second.held);
        it = parked_.erase(it);
        std::int32_t fail_code = p.fail_code;
        if (fail_code == 0) {
            aria2::A2Gid added = 0;
            if (aria2::addUri(session, &added, {p.request.url},
                              download_options(p.request, p.resume)) == 0) {
                gids_[handle] = added;
            } else {
                fail_code = XLDL_FAIL_REFUSED;
            }
        }
        if (fail_code != 0) {
            // Nothing reached the session: a later start prepares the task anew, and the
            // commands that waited have nothing to act on.
            std::lock_guard lock(mutex_);
            auto task = tasks_.find(handle);
            if (task == tasks_.end()) continue;
            task->second.pending -=
                1 + static_cast<int>(std::count_if(held.begin(), held.end(), [](const Command& c) {
                    return c.kind != Kind::Remove;
                }));
            task->second.added = false;
            task->second.report.stat = xl::info::kStatFailed;
            task->second.report.fail_code = fail_code;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            auto task = tasks_.find(handle);
            if (task != tasks_.end()) {
                --task->second.pending;
                if (!p.resume) {
                    task->second.claimed =
                        (fs::path(p.request.save_path) / p.request.filename).string();
                }
            }
        }
        for (const Command& command : held) apply(session, command);
    }
}

void Aria2Engine::apply(void* session_ptr, const Command& command) {
    auto* session = static_cast<aria2::Session*>(session_ptr);
    auto gid = gids_.find(command.handle);
    bool known = gid != gids_.end();
    bool refused = false;
    switch (command.kind) {
        case Kind::Add:
            // Prepared on a helper thread first; settle() adds it to the session.
            try {
                Parked parked;
                std::promise<Prepared> promise;
                parked.prepared = promise.get_future();
                parked.worker = std::thread(
                    [this, request = command.request](std::promise<Prepared> result) {
                        result.set_value(prepare(request));
                        {
                            std::lock_guard lock(mutex_);
                            prepared_ready_ = true;
                        }
                        wake_.notify_all();
                    },
                    std::move(promise));
                parked_.emplace(command.handle, std::move(parked));
                return;
            } catch (const std::system_error&) {
                refused = true;  // no thread for the preparation
            }
            break;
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
        o.path_known = !o.path.empty() && (o.report.stat == xl::info::kStatComplete ||
                                           o.report.downloaded > 0 || exists(resume_path(o.path)));
    }
    std::vector<std::pair<std::string, std::string>> owners;  // path, URL: newly known files
    std::vector<std::string> finished;
    std::vector<std::string> abandoned;  // claimed files of runs that failed
    {
        std::lock_guard lock(mutex_);
        for (Observed& o : seen) {
            auto it = tasks_.find(o.handle);
            if (it == tasks_.end() || it->second.pending > 0) continue;
            Task& task = it->second;
            if (o.path_known && o.report.stat != xl::info::kStatComplete && task.path != o.path) {
                owners.emplace_back(o.path, task.request.url);
            }
            if (o.path_known) task.path = o.path;
            if (o.report.stat == xl::info::kStatFailed && !task.claimed.empty()) {
                abandoned.push_back(std::exchange(task.claimed, {}));
            }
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
    for (const std::string& path : abandoned) {
        // Only the empty file the engine made, when no resume file says a run wrote to it.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
            !exists(resume_path(path))) {
            ::unlink(path.c_str());
        }
    }
    for (const std::string& path : finished) {
        std::error_code ec;
        fs::remove(owner_path(path), ec);
    }
    return busy;
}

}  // namespace zemlo::xldl
