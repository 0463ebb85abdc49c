// Logins of the service's accounts, kept in the database's `sessions` table so they survive
// a restart of the service. A login gives two random 256-bit secrets:
//   - the session token, sent back by the browser in the HttpOnly cookie "session"; it
//     makes the pages see the user;
//   - the signed-request key, in the cookie "api_key" that the pages can read: the client
//     sends the page's cookies (never the HttpOnly ones) with the signed requests it makes
//     for the page, so this key is what ties such a request to the login.
// Only the SHA-256 of each secret is stored, so a copy of the database lets nobody in.
// Sessions end at their expiry time or when the user logs out.
//
// Thread-safe: every call is one database transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/database.h"

namespace zemlo::service {

struct Session {
    std::string token;    // 64 lower-case hex digits
    std::string api_key;  // 64 lower-case hex digits
};

class SessionStore {
  public:
    // How long a login lasts.
    static constexpr std::int64_t kLifetimeSeconds = 30 * 24 * 3600;

    // `db` must hold the service's tables (service_schema.h) and outlive the store.
    explicit SessionStore(Database& db) : db_(db) {}

    // A new session of `user_id` lasting kLifetimeSeconds from `now` (seconds since the
    // epoch); nullopt when no secret could be made or stored. Sessions expired at `now` are
    // removed on the way.
    std::optional<Session> start(std::string_view user_id, std::int64_t now);

    // The user id of the unexpired session whose token is `token`.
    std::optional<std::string> user_of_token(std::string_view token, std::int64_t now) const;

    // The user id of the unexpired session whose signed-request key is `api_key`.
    std::optional<std::string> user_of_api_key(std::string_view api_key, std::int64_t now) const;

    // Ends the session whose token is `token` (nothing when there is none).
    void end(std::string_view token);

  private:
    std::optional<std::string> user_of(const char* column, std::string_view secret,
                                       std::int64_t now) const;

    Database& db_;
};

}  // namespace zemlo::service
