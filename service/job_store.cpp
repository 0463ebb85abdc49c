/*
 * Stores jobs as rows of one SQLite table and turns rows back into JobRecord values. States are
 * saved as words, so job_state_name and parse_job_state_name must stay inverse to each other.
 * Whole records are read through select, while resume data has its own read and write. A failed
 * write returns false or nullopt, but a failed read looks the same as finding nothing.
 */
#include "service/job_store.h"

namespace zemlo::service {
namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added here does not reach databases
// already created. The index serves of_user, which filters by user and orders by id.
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY,"
    " user_id TEXT NOT NULL,"
    " link TEXT NOT NULL,"
    " info_hash TEXT NOT NULL,"
    " name TEXT NOT NULL DEFAULT '',"
    " state TEXT NOT NULL,"
    " error TEXT NOT NULL DEFAULT '',"
    " total_bytes INTEGER NOT NULL DEFAULT 0,"
    " done_bytes INTEGER NOT NULL DEFAULT 0,"
    " created INTEGER NOT NULL,"
    " resume_data BLOB);"
    "CREATE INDEX IF NOT EXISTS jobs_by_user ON jobs (user_id, id);";

// select reads these columns by position, so their order must match its indexes 0 to 9.
// resume_data is left out, so listing jobs does not load the blobs. The closing blank separates
// the appended WHERE.
constexpr const char kColumns[] =
    "SELECT id, user_id, link, info_hash, name, state, error, total_bytes, done_bytes, created "
    "FROM jobs ";

}  // namespace

std::string job_state_name(JobState state) {
    switch (state) {
        case JobState::kMetadata: return "metadata";
        case JobState::kDownloading: return "downloading";
        case JobState::kFinished: return "finished";
        case JobState::kFailed: return "failed";
        case JobState::kCancelled: return "cancelled";
    }
    return "failed";
}

std::optional<JobState> parse_job_state_name(const std::string& name) {
    // A state left out of this list could be stored but not read back: select would turn it into
    // kFailed.
    for (const JobState state : {JobState::kMetadata, JobState::kDownloading, JobState::kFinished,
                                 JobState::kFailed, JobState::kCancelled}) {
        if (job_state_name(state) == name) return state;
    }
    return std::nullopt;
}

std::string job_state_text(JobState state) {
    switch (state) {
        case JobState::kMetadata: return "获取元数据";
        case JobState::kDownloading: return "下载中";
        case JobState::kFinished: return "完成";
        case JobState::kFailed: return "出错";
        case JobState::kCancelled: return "已取消";
    }
    return "出错";
}

JobStore::JobStore(Database& db) : db_(db) {
    // The object exists even when the script fails, so the caller has to check error() before
    // using it.
    if (!db_.run_script(kSchema)) error_ = db_.last_error();
}

std::optional<std::int64_t> JobStore::insert(const std::string& user_id, const std::string& link,
                                             const std::string& info_hash,
                                             const std::string& name, std::int64_t created) {
    Transaction t = db_.begin();
    // The columns not named here start with the schema's defaults. The id is returned only after
    // the commit succeeded, so a caller never holds the id of a row that was not stored.
    if (!t.run("INSERT INTO jobs (user_id, link, info_hash, name, state, created) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {user_id, link, info_hash, name, job_state_name(JobState::kMetadata), created})) {
        return std::nullopt;
    }
    const std::int64_t id = t.last_insert_id();
    if (!t.commit()) return std::nullopt;
    return id;
}

// `where` becomes part of the SQL text, so it must be a fixed string from this class; values go
// through `params`.
std::vector<JobRecord> JobStore::select(const std::string& where,
                                        const std::vector<SqlValue>& params) const {
    std::vector<JobRecord> jobs;
    const auto rows = db_.run(kColumns + where, params);
    if (!rows) return jobs;
    for (const SqlRow& row : *rows) {
        JobRecord job;
        job.id = row.integer(0);
        job.user_id = row.text(1);
        job.link = row.text(2);
        job.info_hash = row.text(3);
        job.name = row.text(4);
        job.state = parse_job_state_name(row.text(5)).value_or(JobState::kFailed);
        job.error = row.text(6);
        job.total_bytes = static_cast<std::uint64_t>(row.integer(7));
        job.done_bytes = static_cast<std::uint64_t>(row.integer(8));
        job.created = row.integer(9);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::optional<JobRecord> JobStore::find(std::int64_t id) const {
    auto jobs = select("WHERE id = ?", {id});
    if (jobs.empty()) return std::nullopt;
    return std::move(jobs.front());
}

std::vector<JobRecord> JobStore::of_user(const std::string& user_id) const {
    // Ordering by id and not by `created` keeps a definite order for jobs added within the same
    // second.
    return select("WHERE user_id = ? ORDER BY id DESC", {user_id});
}

std::vector<JobRecord> JobStore::unfinished() const {
    // These are the same two states that job_is_active names; the two must change together.
    return select("WHERE state IN (?, ?) ORDER BY id",
                  {job_state_name(JobState::kMetadata), job_state_name(JobState::kDownloading)});
}

bool JobStore::set_state(std::int64_t id, JobState state, const std::string& error) {
    // Success means that the statement ran, not that a job has this id. With the default empty
    // `error`, a state change also clears an earlier message.
    return db_.run("UPDATE jobs SET state = ?, error = ? WHERE id = ?",
                   {job_state_name(state), error, id})
        .has_value();
}

bool JobStore::set_progress(std::int64_t id, const std::string& name, std::uint64_t total_bytes,
                            std::uint64_t done_bytes) {
    // SQLite integers are signed 64-bit, hence the casts; select casts the values back.
    return db_.run("UPDATE jobs SET name = ?, total_bytes = ?, done_bytes = ? WHERE id = ?",
                   {name, static_cast<std::int64_t>(total_bytes),
                    static_cast<std::int64_t>(done_bytes), id})
        .has_value();
}

bool JobStore::set_resume_data(std::int64_t id, const std::string& data) {
    return db_.run("UPDATE jobs SET resume_data = ? WHERE id = ?", {data, id}).has_value();
}

std::string JobStore::resume_data(std::int64_t id) const {
    const auto rows = db_.run("SELECT resume_data FROM jobs WHERE id = ?", {id});
    if (!rows || rows->empty() || (*rows)[0].is_null(0)) return {};
    return (*rows)[0].text(0);
}

}  // namespace zemlo::service
