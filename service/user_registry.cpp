#include "service/user_registry.h"

#include "bridge/cipher.h"
#include "bridge/utf8_text.h"

namespace zemlo::service {
namespace {

constexpr std::size_t kMaxNameBytes = 96;  // 32 CJK characters

std::optional<std::string> usable_name(std::string_view name) {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || name.size() > kMaxNameBytes || !bridge::is_valid_utf8(name)) {
        return std::nullopt;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    return std::string(name);
}

// The id of a name: the same in every run, so a login survives a restart of the service
// once the user logs in again.
std::string id_of(std::string_view name) {
    const std::string digest = bridge::md5_hex(name);
    return std::to_string(10000000 + std::stoul(digest.substr(0, 7), nullptr, 16) % 90000000);
}

}  // namespace

std::optional<User> UserRegistry::add(std::string_view name, bool must_be_new) {
    const auto clean = usable_name(name);
    if (!clean) return std::nullopt;
    User user{id_of(*clean), *clean};
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [it, inserted] = by_id_.emplace(user.id, user);
    if (!inserted && must_be_new) return std::nullopt;
    return it->second;
}

std::optional<User> UserRegistry::log_in(std::string_view name) { return add(name, false); }

std::optional<User> UserRegistry::register_user(std::string_view name) { return add(name, true); }

std::optional<User> UserRegistry::find(std::string_view id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    return it->second;
}

}  // namespace zemlo::service
