// The tables of the service's database, created when missing each time the service starts:
//   users     one row per account: its numeric id, unique name, password hash (NULL for an
//             account made by a test option without a password) and creation time
//   sessions  one row per login: the SHA-256 of the session token and of the signed-request
//             key (never the secrets themselves), the user and the expiry time
//   files     one row per file in a user's storage: its name in the user's folder, size,
//             download token and the time it was added
// PRAGMA user_version holds the layout's number, so a later layout can tell an older file
// and change it.
#pragma once

#include <string>

#include "service/database.h"

namespace zemlo::service {

// The number of the layout this service writes.
inline constexpr int kSchemaVersion = 1;

// Creates the missing tables and marks the layout; the reason when that failed, else empty.
// A database of a newer layout than kSchemaVersion is refused.
std::string prepare_schema(Database& db);

}  // namespace zemlo::service
