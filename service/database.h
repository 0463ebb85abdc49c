// The service's SQLite database: one file in the data folder, in WAL mode (a crash loses
// at most the transaction in flight, never the file), with foreign keys on and a busy
// timeout in case another process holds the file.
//
// Values are always bound as parameters, never spliced into the SQL text.
//
// Thread-safe: one connection, and a mutex that a `Transaction` holds for its whole life, so
// one thread's statements never interleave with another's. A thread that holds a Transaction
// must not call Database::run or begin() again (the mutex is not recursive).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zemlo::service {

// A value bound to a statement or read from a row.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One row of a query's result, its columns in the order of the SELECT.
class SqlRow {
  public:
    explicit SqlRow(std::vector<SqlValue> columns) : columns_(std::move(columns)) {}
    std::size_t size() const { return columns_.size(); }
    bool is_null(std::size_t i) const;
    // The column as an integer (0 for NULL or text) or as text ("" for NULL; a number as
    // its decimal text).
    std::int64_t integer(std::size_t i) const;
    std::string text(std::size_t i) const;

  private:
    std::vector<SqlValue> columns_;
};

class Database;

// Holds the database's mutex and an open SQLite transaction; rolled back when destroyed
// without commit(). Statements of the owner go through it.
class Transaction {
  public:
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept;
    ~Transaction();

    // Runs one statement with `params` bound to its "?" in order; the rows it returns, or
    // nullopt on an error (the error text in Database::last_error).
    std::optional<std::vector<SqlRow>> run(std::string_view sql,
                                           const std::vector<SqlValue>& params = {});
    // The rowid of the last INSERT of this connection.
    std::int64_t last_insert_id() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    // Makes the transaction's changes lasting; false when SQLite refused.
    bool commit();

  private:
    friend class Database;
    Transaction(Database& db, std::unique_lock<std::mutex> lock, bool open);
    Database* db_;
    std::unique_lock<std::mutex> lock_;
    bool open_;
};

class Database {
  public:
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    struct Opened {
        std::unique_ptr<Database> db;
        std::string error;  // why it could not be opened, when db is null
    };
    // Opens (creating) the database file `path`; its folder must exist. The file is made
    // readable by its owner only.
    static Opened open(const std::filesystem::path& path);
    // A private database in memory, for tests.
    static Opened open_in_memory();

    // Starts a transaction (BEGIN IMMEDIATE: it takes the write lock at once, so two
    // read-then-write transactions cannot deadlock on the upgrade).
    Transaction begin();

    // One statement in a transaction of its own, committed at once.
    std::optional<std::vector<SqlRow>> run(std::string_view sql,
                                           const std::vector<SqlValue>& params = {});
    // Several statements without parameters (a schema), in one transaction; false on error.
    bool run_script(std::string_view sql);

    // The text of the last error of this connection.
    std::string last_error() const;

  private:
    friend class Transaction;
    explicit Database(sqlite3* handle) : handle_(handle) {}
    std::optional<std::vector<SqlRow>> execute(std::string_view sql,
                                               const std::vector<SqlValue>& params);
    bool execute_plain(const char* sql);

    sqlite3* handle_;
    std::mutex mutex_;
    mutable std::mutex error_mutex_;
    std::string last_error_;
};

}  // namespace zemlo::service
