// The task store `down_list.dat`: the download tasks kept across runs.
//
// The file is a plain sequence of fixed records, in the order the tasks were first added; each
// record is 1602 bytes, fields in this order (integers little-endian, texts GB18030, cut at
// the width without splitting a 2- or 4-byte character, zero-filled after the text):
//
//   task_id 20 | save_path 512 | filename 512 | filesize int64 | url 512 | cookie 20 |
//   status int32 | progress int32 | filetype 10
//
// Every operation opens the file, works and closes it again. Lookups by task id find the first
// record with that id. Instead of rescanning the file on every update, the store keeps an index
// of record offsets by id; the index is checked against the file on every operation (its
// identity, size and modification time, and the id bytes at the record before a write) and
// rebuilt from the file when anything differs, so a file changed behind the store's back is
// never written at a stale offset.
//
// Crash safety: an update rewrites only the 8 bytes of one record's status and progress; an
// append writes one record after the last whole record; a delete writes the remaining records
// to a new file, flushes it and renames it over the old one. So an interrupted write touches no
// other record. An append cut short leaves a partial record at the end; a crash or a torn
// write can leave a record that does not fit the layout (a zero-filled tail, a status out of
// range). The next load keeps every good record and sets aside only the bad ones: they (and a
// partial record at the end) are appended to "down_list.dat.bad" (so records set aside by an
// earlier load stay there), then the file is rewritten with the good records alone.
//
// Bounded work: a load reads the file in pieces of a few hundred records and never holds more
// than the decoded list; a file larger than any real list (Options::max_file_size) is not read
// at all but set aside whole under a free name ("down_list.dat.large", ".large.1", ...) and the
// list starts empty.
//
// The file is private: created 0600 (the umask narrows it), and a rewrite never widens it. It is
// used only when a regular file is at its path (own_file.h: no link followed, no FIFO waited on).
//
// Thread safety: every operation holds the store lock for its whole duration. The task table
// lock, when held too, is always taken first.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "download/download_task.h"

namespace zemlo::download {

// What a load found wrong with the file.
enum class StoreProblem {
    None,
    // The file exists but could not be opened in the retry time: nothing was loaded.
    Unreadable,
    // Records that do not fit the layout, or a partial record at the end (an interrupted
    // append), were left out of the list and set aside in "down_list.dat.bad"; the good
    // records were loaded.
    RecordsSetAside,
    // The file was far larger than any real list: it was renamed to `set_aside_file` unread
    // and the list starts empty.
    FileSetAside,
};

struct StoreLoad {
    std::vector<DownloadTask> tasks;
    StoreProblem problem = StoreProblem::None;
    // With RecordsSetAside: how many records were set aside (a partial one counts as one).
    std::size_t set_aside = 0;
    // With FileSetAside: the name the file now has (in the store's folder).
    std::string set_aside_file;
};

class TaskStore {
  public:
    // Record layout.
    static constexpr std::size_t kIdWidth = 20;
    static constexpr std::size_t kSavePathWidth = 512;
    static constexpr std::size_t kFilenameWidth = 512;
    static constexpr std::size_t kUrlWidth = 512;
    static constexpr std::size_t kCookieWidth = 20;
    static constexpr std::size_t kFiletypeWidth = 10;
    static constexpr std::size_t kRecordSize = kIdWidth + kSavePathWidth + kFilenameWidth + 8 +
                                               kUrlWidth + kCookieWidth + 4 + 4 + kFiletypeWidth;

    struct Options {
        // How often an existing file that cannot be opened is tried, and the pause between
        // tries. After a failed round the next operations try once without pausing, until an
        // open succeeds again, so a broken file never stalls every status update.
        int open_attempts = 6;
        std::chrono::milliseconds retry_delay{500};
        std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
        // A file larger than this is not a list: it is set aside whole, never read. The default
        // is over 160,000 records.
        std::uint64_t max_file_size = 256ull << 20;
    };

    explicit TaskStore(std::filesystem::path file);
    TaskStore(std::filesystem::path file, Options options);

    const std::filesystem::path& path() const { return path_; }

    // Appends a record with the task's nine fields.
    void store_add(const DownloadTask& task);
    // Writes status and/or progress of the first record with the id; an unknown id changes
    // nothing.
    void store_update(std::string_view task_id, std::int32_t status, bool write_status,
                      std::int32_t progress, bool write_progress);
    // Rewrites the file name of the first record with the id (the task adopted the name its
    // engine writes).
    void store_rename(std::string_view task_id, std::string_view filename);
    // Removes the first record with the id; the file keeps no deleted record.
    void store_delete(std::string_view task_id);
    // Every record in file order. A missing file is created empty.
    StoreLoad store_load_all();

    // The record of a task as stored (exposed for tests and benchmarks).
    static std::string encode_record(const DownloadTask& task);
    // A record read back; nullopt when the bytes do not fit the layout.
    static std::optional<DownloadTask> decode_record(std::string_view bytes);

  private:
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t mtime_sec = 0;
        std::int64_t mtime_nsec = 0;
        bool operator==(const FileStamp&) const = default;
        // The stamp of a file's status.
        static FileStamp of(const struct stat& st);
    };

    // Runs `act` with the open file and the number of the first record with the id, holding
    // the store lock; false (and nothing run) when the id cannot be stored, the file cannot be
    // opened or no record has the id.
    bool with_record(std::string_view task_id,
                     const std::function<void(int fd, std::size_t record)>& act);
    // Removes every record of `stored_id` by rewriting the file without them.
    void delete_records(int fd, std::string stored_id);
    // Renames the file at path_ to a free "<file>.large[.N]" name; the name, or "" when no
    // rename worked.
    std::string set_aside_whole();
    int open_file();
    bool index_fits(int fd);
    bool rebuild_index(int fd);
    void remember_stamp(int fd);
    std::optional<std::size_t> locate(int fd, const std::string& stored_id);
    void index_append(const std::string& stored_id);
    void index_reset_from_ids();

    std::filesystem::path path_;
    Options options_;
    std::mutex mutex_;
    bool open_failing_ = false;

    // Index: the stored id of each whole record in file order, and the first record of each id.
    bool index_valid_ = false;
    FileStamp stamp_;
    std::vector<std::string> ids_;
    std::unordered_map<std::string, std::size_t> first_record_;
};

}  // namespace zemlo::download
