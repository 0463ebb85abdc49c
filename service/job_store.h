// The magnet jobs of the service in its SQLite database: one row per link a user added, with
// what the torrent engine learned (name, sizes), its state, and the engine's resume data so
// an unfinished job continues after a restart.
//
// Thread-safe: every call is one statement or transaction of the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/database.h"

namespace zemlo::service {

enum class JobState {
    kMetadata,     // waiting for the torrent's metadata from peers
    kDownloading,  // the files are being fetched
    kFinished,     // every file is in the user's storage
    kFailed,       // stopped by an error (see `error`)
    kCancelled,    // cancelled by the user; its partial data is gone
};

// The state as stored ("metadata", "downloading", ...) and back.
std::string job_state_name(JobState state);
std::optional<JobState> parse_job_state_name(const std::string& name);
// The state as the start page shows it: 获取元数据, 下载中, 完成, 出错, 已取消.
std::string job_state_text(JobState state);
// Whether a job in `state` still has a torrent in the engine.
inline bool job_is_active(JobState state) {
    return state == JobState::kMetadata || state == JobState::kDownloading;
}

struct JobRecord {
    std::int64_t id = 0;
    std::string user_id;
    std::string link;       // the magnet link as added
    std::string info_hash;  // 40 lower-case hex digits of the btih
    std::string name;
    JobState state = JobState::kMetadata;
    std::string error;
    std::uint64_t total_bytes = 0;  // 0 until the metadata is known
    std::uint64_t done_bytes = 0;
    std::int64_t created = 0;  // seconds since the epoch
};

class JobStore {
  public:
    // Creates the table if it is missing; `error` says why that failed.
    explicit JobStore(Database& db);
    const std::string& error() const { return error_; }

    // A new job in state kMetadata; its id, or nullopt when the row could not be written.
    std::optional<std::int64_t> insert(const std::string& user_id, const std::string& link,
                                       const std::string& info_hash, const std::string& name,
                                       std::int64_t created);
    std::optional<JobRecord> find(std::int64_t id) const;
    // The user's jobs, newest first.
    std::vector<JobRecord> of_user(const std::string& user_id) const;
    // Every job in state kMetadata or kDownloading, oldest first.
    std::vector<JobRecord> unfinished() const;

    bool set_state(std::int64_t id, JobState state, const std::string& error = {});
    bool set_progress(std::int64_t id, const std::string& name, std::uint64_t total_bytes,
                      std::uint64_t done_bytes);
    // The engine's resume data (bencoded bytes) of the job; empty when none was saved.
    bool set_resume_data(std::int64_t id, const std::string& data);
    std::string resume_data(std::int64_t id) const;

  private:
    std::vector<JobRecord> select(const std::string& where, const std::vector<SqlValue>& params) const;

    Database& db_;
    std::string error_;
};

}  // namespace zemlo::service
