// The service's accounts: a user logs in (or registers) with a name and is known by a
// numeric user id held in the cookie "user_id". Accounts live in memory for the life of the
// process.
//
// Thread-safe: one mutex guards the table.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::service {

struct User {
    std::string id;  // decimal digits
    std::string name;
};

class UserRegistry {
  public:
    // The user of `name` (trimmed, 1 to 32 characters, no control characters), created when
    // it is new; nullopt for an unusable name.
    std::optional<User> log_in(std::string_view name);

    // Creates the user `name`; nullopt when the name is unusable or taken.
    std::optional<User> register_user(std::string_view name);

    // The user with this id, if one logged in or registered during this run.
    std::optional<User> find(std::string_view id) const;

  private:
    std::optional<User> add(std::string_view name, bool must_be_new);

    mutable std::mutex mutex_;
    std::map<std::string, User, std::less<>> by_id_;
};

}  // namespace zemlo::service
