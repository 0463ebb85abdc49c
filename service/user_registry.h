// The service's accounts, kept in the database's `users` table: a user registers with a
// name and a password and is known by a numeric user id (the id the client's signed
// requests name in the cookie "user_id"). Passwords are kept only as salted scrypt hashes
// (password_hash.h).
//
// A name is trimmed of spaces at both ends and must then be 1 to 96 bytes of UTF-8 (32
// Chinese characters) without control characters; it is stored and compared exactly as
// given, whatever it looks like. A password is 8 to 256 bytes, taken as given.
//
// Thread-safe: every call is one database transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/database.h"

namespace zemlo::service {

struct User {
    std::string id;  // decimal digits
    std::string name;
};

// Why a registration or a login was refused.
enum class AccountRefusal {
    kUnusableName,   // empty, too long, not UTF-8 or with control characters
    kNameTaken,      // registration: another account has the name
    kShortPassword,  // registration: fewer than kMinPasswordBytes
    kLongPassword,   // more than kMaxPasswordBytes
    kWrongLogin,     // login: no such user, or the password does not match
    kFailed,         // the database or the hash function failed
};

struct AccountResult {
    std::optional<User> user;
    AccountRefusal refusal = AccountRefusal::kFailed;  // why, when user is empty
};

inline constexpr std::size_t kMinPasswordBytes = 8;
inline constexpr std::size_t kMaxPasswordBytes = 256;

class UserRegistry {
  public:
    // `db` must hold the service's tables (service_schema.h) and outlive the registry.
    explicit UserRegistry(Database& db) : db_(db) {}

    // Creates the account `name` with `password`.
    AccountResult register_user(std::string_view name, std::string_view password);

    // The account `name` when `password` is its password. An unknown name costs the same
    // hashing time as a known one, so the answer's timing does not tell which names exist.
    AccountResult log_in(std::string_view name, std::string_view password);

    // Test option only (never for a real service): the account `name` without any password,
    // created (with no password, so no password login) when new; nullopt for an unusable
    // name or a database failure.
    std::optional<User> log_in_by_name(std::string_view name);

    // Test option only: like log_in_by_name, but nullopt when the name is taken.
    std::optional<User> register_by_name(std::string_view name);

    // The user with this id.
    std::optional<User> find(std::string_view id) const;

  private:
    // Inserts the account; kNameTaken when the name exists.
    AccountResult insert(const std::string& name, const std::optional<std::string>& hash);

    Database& db_;
};

// `name` trimmed, when it is a usable account name.
std::optional<std::string> usable_account_name(std::string_view name);

}  // namespace zemlo::service
