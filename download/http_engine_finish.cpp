// The segmented HTTP engine's finish: the digest taken as the first gap moves, the check of
// a finished file, the rename to the target name and the helper files' removal
// (http_engine_parts.h).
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

// Renames without replacing an existing file.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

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
    for (int n = 0; ok && !renamed && n <= kHttpNumberedNames; ++n) {
        if (n > 0) {
            name = numbered_file_name(created, n);
            if (http_path_exists(http_part_path(t.save_path, name)) ||
                http_path_exists(http_state_path(t.save_path, name)) ||
                http_path_exists(http_owner_path(t.save_path, name))) {
                continue;
            }
        }
        if (http_path_exists(http_target_path(t.save_path, name))) continue;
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
    http_remove_finished_helpers(t->save_path, helpers);
}

}  // namespace zemlo::download
