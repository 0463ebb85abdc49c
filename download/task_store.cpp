#include "download/task_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

#include "download/own_file.h"

#include "platform/os/file_io.h"
#include "platform/os/text_codec.h"

namespace zemlo::download {
namespace {

constexpr std::size_t R = TaskStore::kRecordSize;

// Field offsets inside a record.
constexpr std::size_t kIdAt = 0;
constexpr std::size_t kSavePathAt = kIdAt + TaskStore::kIdWidth;
constexpr std::size_t kFilenameAt = kSavePathAt + TaskStore::kSavePathWidth;
constexpr std::size_t kFilesizeAt = kFilenameAt + TaskStore::kFilenameWidth;
constexpr std::size_t kUrlAt = kFilesizeAt + 8;
constexpr std::size_t kCookieAt = kUrlAt + TaskStore::kUrlWidth;
constexpr std::size_t kStatusAt = kCookieAt + TaskStore::kCookieWidth;
constexpr std::size_t kProgressAt = kStatusAt + 4;
constexpr std::size_t kFiletypeAt = kProgressAt + 4;
static_assert(kFiletypeAt + TaskStore::kFiletypeWidth == R);
static_assert(R == 1602);

// The stored bytes of a text: GB18030, ended at a NUL, cut at the width without splitting a
// 2- or 4-byte character.
std::string stored_text(std::string_view utf8, std::size_t width) {
    std::string stored = os::utf8_to_gb18030(utf8);
    if (auto nul = stored.find('\0'); nul != std::string::npos) stored.resize(nul);
    stored.resize(os::gb18030_prefix_length(stored, width));
    return stored;
}

void put_text(std::string& record, std::size_t at, std::size_t width, std::string_view utf8) {
    const std::string bytes = stored_text(utf8, width);
    std::memcpy(record.data() + at, bytes.data(), bytes.size());
}

// A text field read back; nullopt when anything but zero bytes follows the first zero byte.
std::optional<std::string_view> get_text(std::string_view record, std::size_t at,
                                         std::size_t width) {
    std::string_view field = record.substr(at, width);
    const std::size_t end = field.find('\0');
    if (end == std::string_view::npos) return field;
    if (field.find_first_not_of('\0', end) != std::string_view::npos) return std::nullopt;
    return field.substr(0, end);
}

template <typename Int>
void put_int(std::string& record, std::size_t at, Int value) {
    auto bits = static_cast<std::make_unsigned_t<Int>>(value);
    for (std::size_t i = 0; i < sizeof(Int); ++i) {
        record[at + i] = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
}

template <typename Int>
Int get_int(std::string_view record, std::size_t at) {
    std::make_unsigned_t<Int> bits = 0;
    for (std::size_t i = sizeof(Int); i-- > 0;) {
        bits = static_cast<std::make_unsigned_t<Int>>(bits << 8) |
               static_cast<unsigned char>(record[at + i]);
    }
    return static_cast<Int>(bits);
}

// Copies `length` bytes from `in` at `from` to `out` at `to`.
bool copy_range(int in, off_t from, int out, off_t to, std::size_t length) {
    while (length > 0) {
        loff_t src = from;
        loff_t dst = to;
        const ssize_t n = ::copy_file_range(in, &src, out, &dst, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not supported here: copy through a buffer below
        from += n;
        to += n;
        length -= static_cast<std::size_t>(n);
    }
    std::string buffer(std::min<std::size_t>(length, 1 << 20), '\0');
    while (length > 0) {
        std::size_t got = 0;
        const std::size_t chunk = std::min(length, buffer.size());
        if (!os::read_all_at(in, buffer.data(), chunk, from, &got) || got != chunk) return false;
        if (!os::write_all_at(out, std::string_view(buffer.data(), chunk), to)) return false;
        from += static_cast<off_t>(chunk);
        to += static_cast<off_t>(chunk);
        length -= chunk;
    }
    return true;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// A range of bytes of a file: offset and length.
using ByteRange = std::pair<off_t, std::size_t>;

void sync_folder_of(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// Writes the bytes of `in` (the ranges given) to a new file beside `target` and renames it over
// `target`, flushing file and folder so a crash leaves either the old or the new file. The new
// file keeps those of `mode`'s bits that lie within 0600.
bool replace_file(const std::filesystem::path& target, int in, mode_t mode,
                  const std::vector<ByteRange>& ranges, struct stat* after) {
    const std::filesystem::path temp = own_temp_path(target);
    // A stale temporary file (or anything planted under its name) goes; the new one is
    // created, never opened through a link.
    ::unlink(temp.c_str());
    Fd out(open_own_file(temp, O_WRONLY | O_CREAT | O_EXCL, mode & kPrivateFileMode));
    if (!out) return false;
    off_t to = 0;
    bool ok = true;
    for (const auto& [from, length] : ranges) {
        ok = ok && copy_range(in, from, out.get(), to, length);
        to += static_cast<off_t>(length);
    }
    ok = ok && ::fsync(out.get()) == 0 && ::fstat(out.get(), after) == 0;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    sync_folder_of(target);
    return true;
}

// Appends the bytes of `in` (the ranges given) to the private file `target` (created when
// missing) and forces them to the disk. What the file held before stays.
bool append_to_file(const std::filesystem::path& target, int in,
                    const std::vector<ByteRange>& ranges) {
    Fd out(open_own_file(target, O_WRONLY | O_CREAT));
    if (!out) return false;
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return false;
    off_t to = st.st_size;
    bool ok = true;
    for (const auto& [from, length] : ranges) {
        ok = ok && copy_range(in, from, out.get(), to, length);
        to += static_cast<off_t>(length);
    }
    if (!ok) {
        // No torn piece is left after the records that were there.
        if (::ftruncate(out.get(), st.st_size) != 0) return false;
        return false;
    }
    if (::fsync(out.get()) != 0) return false;
    sync_folder_of(target);
    return true;
}

// Adds a range, joining it to the last one when they touch.
void add_range(std::vector<ByteRange>& ranges, off_t from, std::size_t length) {
    if (!ranges.empty() && ranges.back().first + static_cast<off_t>(ranges.back().second) == from) {
        ranges.back().second += length;
        return;
    }
    ranges.emplace_back(from, length);
}

std::string stored_id_of(std::string_view record) {
    const std::string_view field = record.substr(0, TaskStore::kIdWidth);
    return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

TaskStore::FileStamp TaskStore::FileStamp::of(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

TaskStore::TaskStore(std::filesystem::path file) : TaskStore(std::move(file), Options{}) {}

TaskStore::TaskStore(std::filesystem::path file, Options options)
    : path_(std::move(file)), options_(std::move(options)) {
    if (!options_.sleep) {
        options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    }
    if (options_.open_attempts < 1) options_.open_attempts = 1;
}

std::string TaskStore::encode_record(const DownloadTask& task) {
    std::string record(R, '\0');
    put_text(record, kIdAt, kIdWidth, task.task_id);
    put_text(record, kSavePathAt, kSavePathWidth, task.save_path);
    put_text(record, kFilenameAt, kFilenameWidth, task.filename);
    put_int<std::int64_t>(record, kFilesizeAt, task.filesize);
    put_text(record, kUrlAt, kUrlWidth, task.url);
    put_text(record, kCookieAt, kCookieWidth, task.cookie);
    put_int<std::int32_t>(record, kStatusAt, task.status);
    put_int<std::int32_t>(record, kProgressAt, task.progress);
    put_text(record, kFiletypeAt, kFiletypeWidth, task.filetype);
    return record;
}

std::optional<DownloadTask> TaskStore::decode_record(std::string_view bytes) {
    if (bytes.size() != R) return std::nullopt;
    const auto id = get_text(bytes, kIdAt, kIdWidth);
    const auto save_path = get_text(bytes, kSavePathAt, kSavePathWidth);
    const auto filename = get_text(bytes, kFilenameAt, kFilenameWidth);
    const auto url = get_text(bytes, kUrlAt, kUrlWidth);
    const auto cookie = get_text(bytes, kCookieAt, kCookieWidth);
    const auto filetype = get_text(bytes, kFiletypeAt, kFiletypeWidth);
    if (!id || !save_path || !filename || !url || !cookie || !filetype || id->empty()) {
        return std::nullopt;
    }
    const auto status = get_int<std::int32_t>(bytes, kStatusAt);
    if (status < static_cast<std::int32_t>(TaskStatus::Waiting) ||
        status > static_cast<std::int32_t>(TaskStatus::Deleting)) {
        return std::nullopt;
    }
    DownloadTask task;
    task.task_id = os::gb18030_to_utf8(*id);
    task.save_path = os::gb18030_to_utf8(*save_path);
    task.filename = os::gb18030_to_utf8(*filename);
    task.filesize = get_int<std::int64_t>(bytes, kFilesizeAt);
    task.url = os::gb18030_to_utf8(*url);
    task.cookie = os::gb18030_to_utf8(*cookie);
    task.status = status;
    task.progress = get_int<std::int32_t>(bytes, kProgressAt);
    task.filetype = os::gb18030_to_utf8(*filetype);
    return task;
}

int TaskStore::open_file() {
    const int attempts = open_failing_ ? 1 : options_.open_attempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int fd = open_own_file(path_, O_RDWR);
        if (fd < 0 && errno == ENOENT) {
            fd = open_own_file(path_, O_RDWR | O_CREAT | O_EXCL);
            if (fd < 0 && errno == EEXIST) continue;  // created meanwhile: open it
        }
        if (fd >= 0) {
            open_failing_ = false;
            return fd;
        }
        if (attempt + 1 < attempts) options_.sleep(options_.retry_delay);
    }
    open_failing_ = true;
    return -1;
}

void TaskStore::remember_stamp(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        index_valid_ = false;
        return;
    }
    stamp_ = FileStamp::of(st);
}

bool TaskStore::index_fits(int fd) {
    if (!index_valid_) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return FileStamp::of(st) == stamp_;
}

bool TaskStore::rebuild_index(int fd) {
    index_valid_ = false;
    ids_.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // A file swapped for one far beyond any list is not indexed; the next load sets it aside.
    if (static_cast<std::uint64_t>(st.st_size) > options_.max_file_size) return false;
    const std::size_t count = static_cast<std::size_t>(st.st_size) / R;
    ids_.reserve(count);
    constexpr std::size_t kBatch = 256;
    std::string buffer(kBatch * R, '\0');
    for (std::size_t first = 0; first < count; first += kBatch) {
        const std::size_t n = std::min(kBatch, count - first);
        std::size_t got = 0;
        if (!os::read_all_at(fd, buffer.data(), n * R, static_cast<off_t>(first * R), &got) ||
            got != n * R) {
            ids_.clear();
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            ids_.push_back(stored_id_of(std::string_view(buffer.data() + i * R, R)));
        }
    }
    index_reset_from_ids();
    remember_stamp(fd);
    index_valid_ = true;
    return true;
}

void TaskStore::index_reset_from_ids() {
    first_record_.clear();
    first_record_.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) first_record_.emplace(ids_[i], i);
}

void TaskStore::index_append(const std::string& stored_id) {
    ids_.push_back(stored_id);
    first_record_.emplace(stored_id, ids_.size() - 1);
}

std::optional<std::size_t> TaskStore::locate(int fd, const std::string& stored_id) {
    for (int round = 0; round < 2; ++round) {
        if ((round > 0 || !index_fits(fd)) && !rebuild_index(fd)) return std::nullopt;
        const auto it = first_record_.find(stored_id);
        if (it == first_record_.end()) return std::nullopt;
        // The id bytes at the record must be the ones the index expects.
        char field[kIdWidth];
        std::size_t got = 0;
        if (!os::read_all_at(fd, field, kIdWidth, static_cast<off_t>(it->second * R + kIdAt),
                             &got) ||
            got != kIdWidth) {
            continue;
        }
        if (stored_id_of(std::string_view(field, kIdWidth)) == stored_id) return it->second;
    }
    return std::nullopt;
}

namespace {

// The stored id bytes a task id is compared with; nullopt for an id no record can hold.
std::optional<std::string> lookup_key(std::string_view task_id) {
    std::string stored = os::utf8_to_gb18030(task_id);
    if (stored.empty() || stored.size() > TaskStore::kIdWidth ||
        stored.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return stored;
}

}  // namespace

void TaskStore::store_add(const DownloadTask& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    Fd fd(open_file());
    if (!fd) return;
    if (!index_fits(fd.get()) && !rebuild_index(fd.get())) return;
    const std::string record = encode_record(task);
    // After the last whole record: a partial record left by an interrupted append is replaced.
    const off_t at = static_cast<off_t>(ids_.size() * R);
    if (!os::write_all_at(fd.get(), record, at)) {
        // Leave no partial record behind (a full disk).
        if (::ftruncate(fd.get(), at) != 0) index_valid_ = false;
        remember_stamp(fd.get());
        return;
    }
    index_append(stored_text(task.task_id, kIdWidth));
    remember_stamp(fd.get());
}

bool TaskStore::with_record(std::string_view task_id,
                            const std::function<void(int fd, std::size_t record)>& act) {
    const auto key = lookup_key(task_id);
    if (!key) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Fd fd(open_file());
    if (!fd) return false;
    const auto record = locate(fd.get(), *key);
    if (!record) return false;
    act(fd.get(), *record);
    return true;
}

void TaskStore::store_update(std::string_view task_id, std::int32_t status, bool write_status,
                             std::int32_t progress, bool write_progress) {
    if (!write_status && !write_progress) return;
    with_record(task_id, [&](int fd, std::size_t record) {
        // Status and progress lie side by side: write the 4 or 8 bytes asked for.
        std::string bytes(8, '\0');
        put_int<std::int32_t>(bytes, 0, status);
        put_int<std::int32_t>(bytes, 4, progress);
        const std::size_t from = write_status ? 0 : 4;
        const std::size_t to = write_progress ? 8 : 4;
        const off_t at = static_cast<off_t>(record * R + kStatusAt + from);
        if (!os::write_all_at(fd, std::string_view(bytes).substr(from, to - from), at)) {
            index_valid_ = false;
        }
        remember_stamp(fd);
    });
}

void TaskStore::store_rename(std::string_view task_id, std::string_view filename) {
    with_record(task_id, [&](int fd, std::size_t record) {
        std::string field(kFilenameWidth, '\0');
        put_text(field, 0, kFilenameWidth, filename);
        if (!os::write_all_at(fd, field, static_cast<off_t>(record * R + kFilenameAt))) {
            index_valid_ = false;
        }
        remember_stamp(fd);
    });
}

void TaskStore::store_delete(std::string_view task_id) {
    with_record(task_id, [&](int fd, std::size_t k) { delete_records(fd, ids_[k]); });
}

void TaskStore::delete_records(int fd, std::string stored_id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    // Every record of the id goes (a list may hold one twice), or it would come back at the
    // next start.
    std::vector<ByteRange> kept;
    std::vector<std::string> ids;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= ids_.size(); ++k) {
        if (k < ids_.size() && ids_[k] != stored_id) {
            ids.push_back(ids_[k]);
            continue;
        }
        if (k > from) kept.emplace_back(static_cast<off_t>(from * R), (k - from) * R);
        from = k + 1;
    }
    struct stat after {};
    if (!replace_file(path_, fd, st.st_mode, kept, &after)) {
        index_valid_ = false;
        return;
    }
    ids_ = std::move(ids);
    index_reset_from_ids();
    stamp_ = FileStamp::of(after);
}

std::string TaskStore::set_aside_whole() {
    const std::string base = path_.string() + ".large";
    for (int n = 0; n <= 100; ++n) {
        const std::string name = n == 0 ? base : base + "." + std::to_string(n);
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            sync_folder_of(path_);
            return std::filesystem::path(name).filename().string();
        }
        if (errno != EEXIST) break;
    }
    return {};
}

StoreLoad TaskStore::store_load_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    StoreLoad result;
    index_valid_ = false;
    ids_.clear();
    first_record_.clear();
    Fd fd(open_file());
    if (!fd) {
        result.problem = StoreProblem::Unreadable;
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.problem = StoreProblem::Unreadable;
        return result;
    }
    if (static_cast<std::uint64_t>(st.st_size) > options_.max_file_size) {
        // Far beyond any real list (a damaged or sparse file): not read at all. It keeps its
        // bytes under another name, and the list starts empty in a new file.
        result.set_aside_file = set_aside_whole();
        if (result.set_aside_file.empty()) {
            result.problem = StoreProblem::Unreadable;
            return result;
        }
        result.problem = StoreProblem::FileSetAside;
        Fd fresh(open_file());
        if (fresh && rebuild_index(fresh.get())) index_valid_ = true;
        return result;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const std::size_t count = size / R;
    std::vector<ByteRange> good;
    std::vector<ByteRange> bad;
    std::vector<std::string> good_ids;
    ids_.reserve(count);
    result.tasks.reserve(count);
    // In pieces of a few hundred records: memory stays bounded whatever the file holds.
    constexpr std::size_t kBatch = 256;
    std::string buffer(kBatch * R, '\0');
    std::size_t whole = 0;  // whole records read
    for (std::size_t first = 0; first < count; first += kBatch) {
        const std::size_t n = std::min(kBatch, count - first);
        std::size_t got = 0;
        if (!os::read_all_at(fd.get(), buffer.data(), n * R, static_cast<off_t>(first * R), &got)) {
            result.tasks.clear();
            ids_.clear();
            result.problem = StoreProblem::Unreadable;
            return result;
        }
        const std::size_t records = got / R;
        for (std::size_t i = 0; i < records; ++i) {
            const std::size_t at = (first + i) * R;
            const std::string_view raw(buffer.data() + i * R, R);
            ids_.push_back(stored_id_of(raw));
            auto task = decode_record(raw);
            if (!task) {
                add_range(bad, static_cast<off_t>(at), R);
                ++result.set_aside;
                continue;
            }
            add_range(good, static_cast<off_t>(at), R);
            good_ids.push_back(ids_.back());
            result.tasks.push_back(std::move(*task));
        }
        whole += records;
        if (records < n) break;  // the file shrank while it was read
    }
    const std::size_t tail = whole == count ? size - count * R : 0;
    if (tail != 0) {
        // An append that was cut short.
        add_range(bad, static_cast<off_t>(count * R), tail);
        ++result.set_aside;
    }
    if (result.set_aside > 0) {
        // The bad records are appended to the ".bad" copy first (whatever an earlier load set
        // aside there stays); only then is the file rewritten with the good ones, so no record
        // is ever lost. When either step fails the file stays as it is (the index then counts
        // the bad records too, and the list still leaves them out).
        result.problem = StoreProblem::RecordsSetAside;
        const std::filesystem::path bad_copy = path_.string() + ".bad";
        struct stat after {};
        if (append_to_file(bad_copy, fd.get(), bad) &&
            replace_file(path_, fd.get(), st.st_mode, good, &after)) {
            ids_ = std::move(good_ids);
            index_reset_from_ids();
            stamp_ = FileStamp::of(after);
            index_valid_ = true;
            return result;
        }
    }
    index_reset_from_ids();
    remember_stamp(fd.get());
    index_valid_ = true;
    return result;
}

}  // namespace zemlo::download
