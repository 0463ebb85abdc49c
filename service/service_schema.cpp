/*
 * Brings the service's database to the layout this code expects and returns an empty string, or a
 * text saying why it could not. The stored layout number is read and compared first; after that
 * one script creates the missing tables and writes the number back.
 */
#include "service/service_schema.h"

namespace zemlo::service {
namespace {

constexpr const char kTables[] = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    password_hash TEXT,
    created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    api_key_hash TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    token TEXT NOT NULL UNIQUE,
    added INTEGER NOT NULL,
    UNIQUE (user_id, name)
);
)sql";

}  // namespace

std::string prepare_schema(Database& db) {
    const auto version = db.run("PRAGMA user_version");
    if (!version) return "cannot read the database's layout: " + db.last_error();
    // SQLite reports 0 for a database whose number was never set, so a new file passes the check
    // below.
    const std::int64_t found = version->empty() ? 0 : version->front().integer(0);
    // This must come before the script, which would overwrite the higher number: a database marked
    // 2 is left as it is when kSchemaVersion is 1.
    if (found > kSchemaVersion) {
        return "the database has layout " + std::to_string(found) + ", newer than this service's " +
               std::to_string(kSchemaVersion);
    }
    const std::string script =
        std::string(kTables) + "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    if (!db.run_script(script)) return "cannot create the tables: " + db.last_error();
    return {};
}

}  // namespace zemlo::service
