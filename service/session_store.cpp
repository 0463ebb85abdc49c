/*
 * Starts, looks up and ends logins by the SHA-256 of their secrets. start() makes two random
 * secrets and writes just their hashes, so the returned Session is the caller's one chance to get
 * the plain values. Both lookups go through user_of(), which hashes the presented secret the same
 * way and compares it with one column; end() finds its row by the token's hash too.
 */
#include "service/session_store.h"

#include "service/secret_token.h"

namespace zemlo::service {
namespace {

constexpr std::size_t kSecretBytes = 32;

}  // namespace

std::optional<Session> SessionStore::start(std::string_view user_id, std::int64_t now) {
    const auto token = random_hex(kSecretBytes);
    const auto api_key = random_hex(kSecretBytes);
    // Eighteen digits are at most 999999999999999999, below the 64-bit limit of about 9.22e18, so
    // std::stoll cannot overflow further down.
    if (!token || !api_key || user_id.empty() || user_id.size() > 18 ||
        user_id.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string token_hash = sha256_hex(*token);
    const std::string key_hash = sha256_hex(*api_key);
    if (token_hash.empty() || key_hash.empty()) return std::nullopt;
    Transaction t = db_.begin();
    // A session is over from the second `expires` itself: the <= here is the counterpart of the >
    // in user_of().
    if (!t.run("DELETE FROM sessions WHERE expires <= ?", {now}) ||
        !t.run("INSERT INTO sessions (token_hash, api_key_hash, user_id, expires) "
               "VALUES (?, ?, ?, ?)",
               {token_hash, key_hash, std::stoll(std::string(user_id)), now + kLifetimeSeconds}) ||
        !t.commit()) {
        return std::nullopt;
    }
    return Session{*token, *api_key};
}

std::optional<std::string> SessionStore::user_of(const char* column, std::string_view secret,
                                                 std::int64_t now) const {
    // Only the form the service hands out can match; anything else is not looked up.
    if (!is_lower_hex(secret, 2 * kSecretBytes)) return std::nullopt;
    // A column name cannot be a bound parameter, so it is joined into the text; the two callers
    // pass fixed literals.
    const std::string sql =
        std::string("SELECT user_id FROM sessions WHERE ") + column + " = ? AND expires > ?";
    const auto rows = db_.run(sql, {sha256_hex(secret), now});
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front().text(0);
}

std::optional<std::string> SessionStore::user_of_token(std::string_view token,
                                                       std::int64_t now) const {
    return user_of("token_hash", token, now);
}

std::optional<std::string> SessionStore::user_of_api_key(std::string_view api_key,
                                                         std::int64_t now) const {
    return user_of("api_key_hash", api_key, now);
}

void SessionStore::end(std::string_view token) {
    if (!is_lower_hex(token, 2 * kSecretBytes)) return;
    db_.run("DELETE FROM sessions WHERE token_hash = ?", {sha256_hex(token)});
}

}  // namespace zemlo::service
