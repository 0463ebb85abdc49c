/*
 * Creates accounts and checks logins against the `users` table. Every name first passes through
 * usable_account_name(), so lookups and inserts see the same trimmed form. New rows come from
 * insert() alone, which checks the name again and picks the id within one transaction. An account
 * without a password hash can be reached by name only, not through log_in().
 */
#include "service/user_registry.h"

#include <ctime>

#include "platform/os/utf8_text.h"
#include "service/password_hash.h"

namespace zemlo::service {
namespace {

// UTF-8 takes three bytes for a common Chinese character, and 32 times 3 is 96.
constexpr std::size_t kMaxNameBytes = 96;  // 32 CJK characters
// The first account gets this id plus one; ids keep to eight digits for a long time.
constexpr std::int64_t kIdBase = 10000000;

}  // namespace

// Only spaces are trimmed: "  Ann " becomes "Ann", and a name of nothing but spaces ends up empty
// and is refused. A tab at either end is not trimmed and fails the control character check below.
std::optional<std::string> usable_account_name(std::string_view name) {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || name.size() > kMaxNameBytes || !os::is_valid_utf8(name)) {
        return std::nullopt;
    }
    for (const char c : name) {
        // Without the cast, where char is signed, the bytes of non-ASCII characters would be
        // negative, count as below 0x20 and be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    return std::string(name);
}

AccountResult UserRegistry::insert(const std::string& name,
                                   const std::optional<std::string>& hash) {
    Transaction t = db_.begin();
    const auto existing = t.run("SELECT id FROM users WHERE name = ?", {name});
    if (!existing) return {std::nullopt, AccountRefusal::kFailed};
    if (!existing->empty()) return {std::nullopt, AccountRefusal::kNameTaken};
    // In an empty table MAX(id) is NULL, so the first id is 10000000 + 1 = 10000001; after that it
    // is the highest id plus one.
    const auto next = t.run("SELECT COALESCE(MAX(id), ?) + 1 FROM users", {kIdBase});
    if (!next || next->empty()) return {std::nullopt, AccountRefusal::kFailed};
    const std::int64_t id = next->front().integer(0);
    // A null hash marks an account that log_in() refuses whatever the password.
    const SqlValue stored_hash = hash ? SqlValue(*hash) : SqlValue(nullptr);
    if (!t.run("INSERT INTO users (id, name, password_hash, created) VALUES (?, ?, ?, ?)",
               {id, name, stored_hash, std::int64_t{std::time(nullptr)}}) ||
        !t.commit()) {
        return {std::nullopt, AccountRefusal::kFailed};
    }
    // The refusal beside a user has no meaning; callers read it only when user is empty.
    return {User{std::to_string(id), name}, AccountRefusal::kFailed};
}

AccountResult UserRegistry::register_user(std::string_view name, std::string_view password) {
    const auto clean = usable_account_name(name);
    if (!clean) return {std::nullopt, AccountRefusal::kUnusableName};
    if (password.size() < kMinPasswordBytes) return {std::nullopt, AccountRefusal::kShortPassword};
    if (password.size() > kMaxPasswordBytes) return {std::nullopt, AccountRefusal::kLongPassword};
    // A taken name is told before the costly hash.
    const auto taken = db_.run("SELECT 1 FROM users WHERE name = ?", {*clean});
    if (!taken) return {std::nullopt, AccountRefusal::kFailed};
    if (!taken->empty()) return {std::nullopt, AccountRefusal::kNameTaken};
    const auto hash = hash_password(password);
    if (!hash) return {std::nullopt, AccountRefusal::kFailed};
    // The name may have been taken while the password was hashed, so insert() checks it again in
    // its own transaction.
    return insert(*clean, *hash);
}

AccountResult UserRegistry::log_in(std::string_view name, std::string_view password) {
    // The hash of a password nobody has, checked when the name is unknown so that the
    // answer takes as long as for a known name.
    static const std::string kStandIn = hash_password("no account has this password").value_or("");
    // Checked before any hashing of the given password, so its length bounds that work.
    if (password.size() > kMaxPasswordBytes) return {std::nullopt, AccountRefusal::kLongPassword};
    const auto clean = usable_account_name(name);
    std::optional<std::vector<SqlRow>> rows;
    if (clean) {
        rows = db_.run("SELECT id, password_hash FROM users WHERE name = ?", {*clean});
        if (!rows) return {std::nullopt, AccountRefusal::kFailed};
    }
    // An unusable name, an unknown name and an account without a password all take this branch and
    // get the same refusal as a wrong password.
    if (!rows || rows->empty() || rows->front().is_null(1)) {
        // The result is dropped on purpose: the call is made for the time it takes.
        password_matches(password, kStandIn);
        return {std::nullopt, AccountRefusal::kWrongLogin};
    }
    if (!password_matches(password, rows->front().text(1))) {
        return {std::nullopt, AccountRefusal::kWrongLogin};
    }
    return {User{rows->front().text(0), *clean}, AccountRefusal::kFailed};
}

std::optional<User> UserRegistry::log_in_by_name(std::string_view name) {
    const auto clean = usable_account_name(name);
    if (!clean) return std::nullopt;
    const auto rows = db_.run("SELECT id FROM users WHERE name = ?", {*clean});
    if (!rows) return std::nullopt;
    if (!rows->empty()) return User{rows->front().text(0), *clean};
    AccountResult made = insert(*clean, std::nullopt);
    // The name was free at the query above but taken at the insert; the second call then finds the
    // other request's row.
    if (!made.user && made.refusal == AccountRefusal::kNameTaken) {
        // Made by another request in the meantime.
        return log_in_by_name(*clean);
    }
    return made.user;
}

std::optional<User> UserRegistry::register_by_name(std::string_view name) {
    const auto clean = usable_account_name(name);
    if (!clean) return std::nullopt;
    return insert(*clean, std::nullopt).user;
}

std::optional<User> UserRegistry::find(std::string_view id) const {
    // Eighteen digits stay below 2^63, so std::stoll cannot throw for what passes here.
    if (id.empty() || id.size() > 18 ||
        id.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto rows =
        db_.run("SELECT id, name FROM users WHERE id = ?", {std::stoll(std::string(id))});
    if (!rows || rows->empty()) return std::nullopt;
    // The id is returned as the database holds it, not as given: leading zeros in the argument are
    // gone.
    return User{rows->front().text(0), rows->front().text(1)};
}

}  // namespace zemlo::service
