// The segmented HTTP engine's record of one download, and the small pure rules it is built on:
// segment geometry, the list of segments in flight, the 16-byte state file's bytes and the
// numbered names.
//
// A download is cut into fixed 131072-byte segments; segment i covers the bytes from
// i * 131072 up to, not including, min((i + 1) * 131072, file_size). Segments are the unit of
// all bookkeeping: progress, speed and the resume point move in whole segments.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zemlo::download {

class HttpPartFile;
struct HttpRunHash;  // the SHA-256 of a run's leading bytes, with its own lock (http_engine.cpp)

inline constexpr std::int64_t kHttpSegmentSize = 131072;

// Failure codes of the engine.
inline constexpr std::int32_t kHttpFailServer = 2000;    // no usable answer from the server
inline constexpr std::int32_t kHttpFailPartFile = 1000;  // the part file could not be created
inline constexpr std::int32_t kHttpFailWrite = 1001;     // the part file could not be opened or
                                                         // written, or the body was not whole
inline constexpr std::int32_t kHttpFailThread = 1002;    // no thread for the start procedure
inline constexpr std::int32_t kHttpFailDigest = 3000;    // twice, the finished file was not the
                                                         // one the server's digest describes
                                                         // (kFailDigest of download_engine.h)

// The suffixes of the part file and the state file: target + "." + suffix.
inline constexpr std::string_view kPartSuffix = "tarvik";
inline constexpr std::string_view kStateSuffix = "tarvikcfg";

enum class HttpTaskState : std::int32_t {
    New = 0,       // created, never started
    Starting = 1,  // the start procedure runs (probe, name, part file)
    Running = 2,   // segments are being transferred
    Stopping = 3,  // stop asked; workers end with their current segment and take no new one
    Stopped = 4,   // stop complete, part file closed
    Aborted = 5,   // the run failed; fail_code says why
    Done = 6,      // every segment written, part file moved to the target name
    Removing = 7,  // delete asked; part and state files go once no worker is active
};

// How the segments of a run are fetched.
enum class HttpFetchMode {
    Ranged,  // byte ranges, several requests in flight
    Stream,  // one request for the whole resource, written front to back (the server ignores
             // byte ranges, or the size is unknown)
};

// What a query reports beyond the atomic values: a copy the task keeps up to date under
// `HttpTask::lock`, read under its own small lock, so a query never waits for a task lock
// (which the start procedure and the monitor may hold while they touch files).
struct HttpPublished {
    std::int32_t fail_code = 0;
    std::int64_t file_size = 0;
    bool size_known = false;
    std::int32_t written_count = 0;
    bool last_written = false;  // the file's last (possibly shorter) segment is written
    std::string file_name;
};

// One download. Records are created by the engine and never freed while it lives.
//
// Locks: `state`, `percent` and `speed` are single atomic values, read and written without a
// lock. Everything else after `lock` is guarded by `lock`; the part-file writes themselves are
// made without it (pwrite at distinct offsets). `published` is guarded by `published_lock`,
// taken after `lock` when both are held and never across file or network I/O. `url`,
// `cookie`, `save_path`, `task_id` and `index` never change after creation.
struct HttpTask {
    std::int32_t index = 0;  // own 1-based position in the engine's list
    std::atomic<std::int32_t> state{static_cast<std::int32_t>(HttpTaskState::New)};
    std::string url;
    std::string cookie;     // cookie header value; empty: none
    std::string save_path;  // target folder, always ending in "/"
    std::string task_id;    // the owner id written beside the task's files
    // Share of the file's bytes written, 0 to 100 (100 only when finished); -1 until a run of
    // this engine has learned it (the list keeps the progress it stored meanwhile).
    std::atomic<std::int32_t> percent{-1};
    std::atomic<std::int32_t> speed{0};  // bytes completed during the last monitor period

    std::mutex published_lock;
    HttpPublished published;

    std::mutex lock;
    std::condition_variable drained;  // signalled (under `lock`) when active_count drops to 0
    std::condition_variable changed;  // signalled at every change of state: ends retry pauses

    std::string file_name;           // target file name; a numbered name when the target existed
    std::int64_t resume_offset = 0;  // the first unwritten byte: watermark * segment size
    std::int64_t file_size = 0;      // total size; 0 while unknown
    std::int32_t segment_count = 0;
    std::int32_t next_segment = 0;    // next segment to hand out
    std::int32_t done_in_period = 0;  // segments completed since the last monitor pass
    std::int32_t watermark = 0;       // lowest segment not written (the first gap)
    std::int32_t fail_code = 0;       // first failure of the run; 0 for none
    std::int32_t first_failure = 0;   // code of the first failed attempt of the run
    std::int32_t active_count = 0;    // work items queued or running
    std::string active_segments;      // segments in transfer, each as decimal text + ","

    // Beyond the record proper.
    std::string created_name;     // the file name the task was created with
    std::string owned_name;       // the name whose files carry this task's owner record; empty:
                                  // the task owns no files
    std::string owned_validator;  // the validator of the owner record of `owned_name`
    bool state_loaded = false;    // file_size and resume_offset come from the owned state file
    std::vector<bool> loaded_written;  // the owned set of written segments (may be empty)
    // The finished file of a run whose owner record says it is complete: a start reports it
    // done without downloading anything.
    std::string finished_name;
    // The name whose helper files (the owner record, and a state file and set a crash left)
    // a finished task keeps until its owner has stored it as completed; empty: none.
    std::string finished_helpers;
    bool size_known = false;  // file_size is the real size (also when it is 0)
    HttpFetchMode mode = HttpFetchMode::Ranged;
    bool single_requests = false;   // the server gave a run without a length: one per segment
    std::string validator;          // the run's strong ETag or Last-Modified: every answer must
                                    // carry it (or none of its kind)
    bool if_range_ignored = false;  // the server ignores If-Range: ranges are asked without it
    // The whole file's SHA-256 the server stated for this run; the finished part file must have
    // it before it takes its name. A mismatch starts the run over once, then fails it.
    std::optional<std::array<unsigned char, 32>> digest;
    std::int32_t digest_failures = 0;
    // Hashes the part file's bytes below the first gap as they become final (the engine's
    // hashing thread), so the check at the finish reads only what is left; null without a
    // digest. A new run gets a new one.
    std::shared_ptr<HttpRunHash> hasher;
    std::vector<bool> written;  // per segment: written in this run or before it
    std::int32_t written_count = 0;
    std::shared_ptr<HttpPartFile> part;  // the open part file; null when closed
    bool restart_pending = false;        // the file changed on the server: start over
    std::int32_t restarts = 0;           // restarts of this run after such a change
    bool files_removed = false;          // the removal of this task's files was carried out
    bool starting = false;               // the start procedure's thread runs
    bool stream_handed = false;          // the one work item of a stream was handed out
    std::int32_t workers = 1;            // work items of the run: down_xc_num, at least 1
    std::uint32_t generation = 0;        // changes at every start and removal; a state file
                                         // written for an older generation is dropped
    std::uint32_t saved_generation = 0;  // generation, resume offset and written segments of
    std::int64_t saved_resume = -1;      // the state last written; -1 when none was written
    std::int32_t saved_written = -1;
    bool finish_ready = false;  // every segment written; the monitor finishes the task
    bool finishing = false;     // the part file is being moved to the target name
    std::thread start_thread;   // the start procedure's thread (joined before a new one)

    HttpTaskState current_state() const { return static_cast<HttpTaskState>(state.load()); }
    void set_state(HttpTaskState s) {
        state.store(static_cast<std::int32_t>(s));
        changed.notify_all();
    }
};

// Number of segments of a file: ceil(size / segment size); 0 for size 0.
std::int32_t http_segment_count(std::int64_t file_size);

// First and last byte (inclusive) of segment `i` of a file of `file_size` bytes.
std::int64_t http_segment_first_byte(std::int32_t i);
std::int64_t http_segment_last_byte(std::int32_t i, std::int64_t file_size);

// The list of segments in flight: decimal(i) + "," per entry.
void active_segments_add(std::string& list, std::int32_t i);
// Removes exactly one entry equal to i (never a part of another number); false when absent.
bool active_segments_remove(std::string& list, std::int32_t i);
// The smallest entry, or nullopt for an empty list.
std::optional<std::int32_t> active_segments_smallest(std::string_view list);

// The state file's 16 bytes: file size, then resume offset, each unsigned 64-bit big-endian.
std::string encode_state_file(std::int64_t file_size, std::int64_t resume_offset);
struct StateFileValues {
    std::int64_t file_size = 0;
    std::int64_t resume_offset = 0;
};
// Reads the first 8 bytes as the size and the last 8 as the offset; nullopt for an empty text
// and for values beyond the signed 64-bit range. A text of any other length than 16 still
// gives its first and last 8 bytes when it has at least 8.
std::optional<StateFileValues> decode_state_file(std::string_view bytes);

// The numbered form of a file name: "（" + n + "）" (full-width parentheses) inserted before
// the last "." of the name, or appended when the name has no "." (a leading "." of a hidden
// file's name does not count). Only the file name is numbered, never a folder. A numbered
// name that would pass the 255-byte limit has its stem shortened to fit, cut between whole
// UTF-8 characters; the extension stays, unless it is so long that it leaves no room for the
// number, when the whole name is shortened instead.
std::string numbered_file_name(std::string_view name, int n);

// Paths of the three files of a download: the target has the full name; the part and state
// files are named after it (helper_name.h: a name too long for a suffix is shortened).
std::filesystem::path http_target_path(const std::string& save_path, const std::string& name);
std::filesystem::path http_part_path(const std::string& save_path, const std::string& name);
std::filesystem::path http_state_path(const std::string& save_path, const std::string& name);

// A save folder with "/" appended when it does not end with one; empty stays empty.
std::string http_folder(std::string_view save_path);

}  // namespace zemlo::download
