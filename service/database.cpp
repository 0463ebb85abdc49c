/*
 * Runs SQL on one SQLite connection, with the callers' statements inside transactions. begin()
 * locks the mutex and sends BEGIN IMMEDIATE; the Transaction it returns owns that lock, passes
 * statements to execute(), and ends with COMMIT or with the destructor's ROLLBACK. Database::run
 * and run_script do all of this in one call. Failures come back as nullopt or false with the text
 * in last_error_, which has its own mutex so that it can be read while a transaction holds the
 * main one.
 */
#include "service/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zemlo::service {

// A column past the end of the row counts as NULL; integer() and text() likewise give 0 and "" for
// it.
bool SqlRow::is_null(std::size_t i) const {
    return i >= columns_.size() || std::holds_alternative<std::nullptr_t>(columns_[i]);
}

std::int64_t SqlRow::integer(std::size_t i) const {
    if (i >= columns_.size()) return 0;
    if (auto* v = std::get_if<std::int64_t>(&columns_[i])) return *v;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    if (auto* d = std::get_if<double>(&columns_[i])) return static_cast<std::int64_t>(*d);
    return 0;
}

std::string SqlRow::text(std::size_t i) const {
    if (i >= columns_.size()) return {};
    if (auto* s = std::get_if<std::string>(&columns_[i])) return *s;
    if (auto* v = std::get_if<std::int64_t>(&columns_[i])) return std::to_string(*v);
    // std::to_string writes six decimals, so 0.5 becomes "0.500000".
    if (auto* d = std::get_if<double>(&columns_[i])) return std::to_string(*d);
    return {};
}

// `open` is false when BEGIN failed. The object then still holds the mutex, but run() and commit()
// refuse and the destructor sends nothing.
Transaction::Transaction(Database& db, std::unique_lock<std::mutex> lock, bool open)
    : db_(&db), lock_(std::move(lock)), open_(open) {}

// Clearing other.open_ leaves the rollback to the new object alone; otherwise the moved-from one
// would end the transaction when destroyed.
Transaction::Transaction(Transaction&& other) noexcept
    : db_(other.db_), lock_(std::move(other.lock_)), open_(std::exchange(other.open_, false)) {}

// The body runs before lock_ is destroyed, so the rollback is finished before another thread can
// begin.
Transaction::~Transaction() {
    if (open_) db_->execute_plain("ROLLBACK");
}

std::optional<std::vector<SqlRow>> Transaction::run(std::string_view sql,
                                                    const std::vector<SqlValue>& params) {
    if (!open_) return std::nullopt;
    return db_->execute(sql, params);
}

// The value belongs to the connection, not to this transaction: read it while this object lives,
// before another thread can insert. The same holds for changes().
std::int64_t Transaction::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_->handle_);
}

int Transaction::changes() const { return sqlite3_changes(db_->handle_); }

// The mutex stays locked after a commit, until the Transaction is destroyed, so a caller that
// keeps the object around blocks other threads.
bool Transaction::commit() {
    if (!open_) return false;
    if (!db_->execute_plain("COMMIT")) return false;  // still open: the destructor rolls back
    open_ = false;
    return true;
}

// A Transaction keeps a plain pointer to its Database, so it must be gone before the Database is
// destroyed.
Database::~Database() { sqlite3_close(handle_); }

namespace {

// Sets up a freshly opened connection; the database, or why it could not be used.
std::string prepare_connection(sqlite3* handle, bool on_disk) {
    sqlite3_extended_result_codes(handle, 1);
    // In milliseconds: how long a statement keeps retrying a locked database before it fails.
    sqlite3_busy_timeout(handle, 5000);
    char* message = nullptr;
    // SQLite keeps foreign_keys per connection and ignores the setting inside a transaction, so it
    // is made here, before the first begin(). WAL does not apply to a database in memory.
    const char* setup = on_disk ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                  "PRAGMA foreign_keys=ON;"
                                : "PRAGMA foreign_keys=ON;";
    if (sqlite3_exec(handle, setup, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errmsg(handle);
        sqlite3_free(message);
        return error;
    }
    return {};
}

}  // namespace

Database::Opened Database::open(const std::filesystem::path& path) {
    // Created private before SQLite opens it; SQLite gives its journal files the same mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {nullptr, path.string() + ": " + std::strerror(errno)};
    ::close(fd);
    sqlite3* handle = nullptr;
    // The file exists by now, so SQLITE_OPEN_CREATE is not needed. NOMUTEX turns off SQLite's own
    // locking of the connection, which leaves mutex_ as what keeps threads apart.
    const int rc = sqlite3_open_v2(path.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still return a handle, which has to be closed. The message belongs to
        // that handle, so it is copied first.
        std::string error = path.string() + ": " +
                            (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        sqlite3_close(handle);
        return {nullptr, error};
    }
    if (std::string error = prepare_connection(handle, true); !error.empty()) {
        sqlite3_close(handle);
        return {nullptr, path.string() + ": " + error};
    }
    return {std::unique_ptr<Database>(new Database(handle)), {}};
}

Database::Opened Database::open_in_memory() {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(":memory:", &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string error = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        return {nullptr, error};
    }
    if (std::string error = prepare_connection(handle, false); !error.empty()) {
        sqlite3_close(handle);
        return {nullptr, error};
    }
    return {std::unique_ptr<Database>(new Database(handle)), {}};
}

Transaction Database::begin() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Sent after the mutex is taken, because a connection can have just one transaction open and a
    // second BEGIN would fail.
    const bool open = execute_plain("BEGIN IMMEDIATE");
    return Transaction(*this, std::move(lock), open);
}

std::optional<std::vector<SqlRow>> Database::run(std::string_view sql,
                                                 const std::vector<SqlValue>& params) {
    Transaction t = begin();
    auto rows = t.run(sql, params);
    // Rows are handed out only after the commit succeeded; on either failure `t` rolls back as it
    // goes out of scope.
    if (!rows || !t.commit()) return std::nullopt;
    return rows;
}

bool Database::run_script(std::string_view sql) {
    Transaction t = begin();
    if (!t.open_) return false;
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The guard ends with this block, before `t` rolls back: execute_plain locks error_mutex_
        // itself if the ROLLBACK fails.
        std::lock_guard<std::mutex> guard(error_mutex_);
        last_error_ = message ? message : sqlite3_errmsg(handle_);
        sqlite3_free(message);
        return false;
    }
    return t.commit();
}

std::string Database::last_error() const {
    std::lock_guard<std::mutex> guard(error_mutex_);
    return last_error_;
}

bool Database::execute_plain(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(handle_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::lock_guard<std::mutex> guard(error_mutex_);
    last_error_ = message ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    return false;
}

// Prepares, binds and steps one statement, collecting the whole result in memory. It relies on the
// caller holding mutex_, as Transaction::run does. A statement that returns no rows gives an empty
// vector, which differs from the nullopt of a failure.
std::optional<std::vector<SqlRow>> Database::execute(std::string_view sql,
                                                     const std::vector<SqlValue>& params) {
    auto fail = [&](sqlite3_stmt* statement) -> std::optional<std::vector<SqlRow>> {
        std::lock_guard<std::mutex> guard(error_mutex_);
        // Read before sqlite3_finalize, as later calls on the connection may replace the message.
        last_error_ = sqlite3_errmsg(handle_);
        sqlite3_finalize(statement);
        return std::nullopt;
    };
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement,
                           &tail) != SQLITE_OK || statement == nullptr)
        return fail(statement);
    // A second statement in the text would be silently skipped: refuse it instead.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
        // `tail` points just past the first statement. "SELECT 1; ;" passes, while "SELECT 1;
        // SELECT 2" stops at the second S; a comment after the semicolon is refused too.
        if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
            sqlite3_finalize(statement);
            std::lock_guard<std::mutex> guard(error_mutex_);
            last_error_ = "more than one statement";
            return std::nullopt;
        }
    }
    // SQLite would treat a parameter left unbound as NULL without an error, so the counts must
    // match exactly.
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != params.size()) {
        sqlite3_finalize(statement);
        std::lock_guard<std::mutex> guard(error_mutex_);
        last_error_ = "wrong number of parameters";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so params[0] is bound at 1.
        const int at = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (auto* v = std::get_if<std::int64_t>(&params[i]))
            rc = sqlite3_bind_int64(statement, at, *v);
        else if (auto* d = std::get_if<double>(&params[i]))
            rc = sqlite3_bind_double(statement, at, *d);
        else if (auto* s = std::get_if<std::string>(&params[i]))
            rc = sqlite3_bind_text(statement, at, s->data(), static_cast<int>(s->size()),
                                   SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(statement, at);
        if (rc != SQLITE_OK) return fail(statement);
    }
    std::vector<SqlRow> rows;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        // An error after some rows discards those already read.
        if (rc != SQLITE_ROW) return fail(statement);
        const int count = sqlite3_column_count(statement);
        std::vector<SqlValue> columns;
        columns.reserve(static_cast<std::size_t>(count));
        for (int c = 0; c < count; ++c) {
            switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER:
                    columns.emplace_back(std::int64_t{sqlite3_column_int64(statement, c)});
                    break;
                case SQLITE_FLOAT:
                    columns.emplace_back(sqlite3_column_double(statement, c));
                    break;
                case SQLITE_NULL:
                    columns.emplace_back(nullptr);
                    break;
                // Text and blobs both become a std::string, by length, so NUL bytes inside are
                // kept.
                default: {
                    const auto* text = sqlite3_column_blob(statement, c);
                    // Asked for after the pointer, because fetching the value may convert it and
                    // change its length. The pointer is null for an empty blob.
                    const int size = sqlite3_column_bytes(statement, c);
                    columns.emplace_back(
                        text ? std::string(static_cast<const char*>(text),
                                           static_cast<std::size_t>(size))
                             : std::string());
                }
            }
        }
        rows.emplace_back(std::move(columns));
    }
    sqlite3_finalize(statement);
    return rows;
}

}  // namespace zemlo::service
