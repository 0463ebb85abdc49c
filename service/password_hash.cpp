/*
 * Turns a password into a text of six fields joined by "$", and checks a password against such a
 * text. Both directions end in the same derivation, which waits for a slot of one process-wide
 * semaphore before OpenSSL starts. The check first splits the text and tests its fields, so a
 * malformed one is refused before it costs a slot or a derivation.
 */
#include "service/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <semaphore>
#include <vector>

#include "platform/os/byte_encoding.h"
#include "service/secret_token.h"

namespace zemlo::service {
namespace {

// scrypt with N = 2^15, r = 8, p = 1: about 32 MiB and a few tens of milliseconds.
constexpr unsigned kLogN = 15;
constexpr unsigned kR = 8;
constexpr unsigned kP = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
// Stored parameters are read back only within these bounds, so a damaged row cannot ask
// for gigabytes.
constexpr unsigned kMaxLogN = 20;
constexpr unsigned kMaxR = 32;
constexpr unsigned kMaxP = 16;
// OpenSSL's default ceiling (32 MiB) is just below what N = 2^15, r = 8 needs.
constexpr std::uint64_t kMaxMemory = std::uint64_t{1} << 30;

std::counting_semaphore<kParallelHashes> hash_slots(kParallelHashes);

// The salt is raw bytes, not hex. scrypt needs about 128 * N * r bytes: 2^15 and 8 give 32 MiB.
// Parameters at both upper bounds, 2^20 and 32, would need 4 GiB; that exceeds kMaxMemory, so
// OpenSSL fails and the result is nullopt.
std::optional<std::string> derive(std::string_view password, std::string_view salt, unsigned log_n,
                                  unsigned r, unsigned p, std::size_t key_bytes) {
    std::vector<unsigned char> key(key_bytes);
    // The key buffer is allocated before this wait, so an allocation that throws cannot keep a
    // slot. Anything added before the release must not return early or throw, or the slot is lost.
    hash_slots.acquire();
    const int ok = EVP_PBE_scrypt(
        password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
        salt.size(), std::uint64_t{1} << log_n, r, p, kMaxMemory, key.data(), key.size());
    hash_slots.release();
    if (ok != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

std::optional<unsigned> small_number(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text: "15x" parses as 15 but stops at the "x". Zero is refused
    // as well, since no scrypt parameter may be zero.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

bool is_hex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
    const auto salt_hex = random_hex(kSaltBytes);
    if (!salt_hex) return std::nullopt;
    const std::string salt = os::hex_to_bytes(*salt_hex);
    const auto key = derive(password, salt, kLogN, kR, kP, kKeyBytes);
    if (!key) return std::nullopt;
    return "scrypt$" + std::to_string(kLogN) + "$" + std::to_string(kR) + "$" + std::to_string(kP) +
           "$" + *salt_hex + "$" + lower_hex(*key);
}

bool password_matches(std::string_view password, std::string_view stored) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = stored.find('$', start);
        // Empty fields are kept, so "a$$b" gives three parts, and the count of six below also
        // catches a missing or an extra separator.
        parts.push_back(stored.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts.size() != 6 || parts[0] != "scrypt") return false;
    const auto log_n = small_number(parts[1], kMaxLogN);
    const auto r = small_number(parts[2], kMaxR);
    const auto p = small_number(parts[3], kMaxP);
    // The salt and key lengths are fixed too: a shortened key would otherwise still match
    // the start of the derived one.
    if (!log_n || !r || !p || parts[4].size() != 2 * kSaltBytes ||
        parts[5].size() != 2 * kKeyBytes || !is_hex(parts[4]) || !is_hex(parts[5])) {
        return false;
    }
    const std::string expected = os::hex_to_bytes(parts[5]);
    const auto key = derive(password, os::hex_to_bytes(parts[4]), *log_n, *r, *p, expected.size());
    return key && key->size() == expected.size() &&
           CRYPTO_memcmp(key->data(), expected.data(), expected.size()) == 0;
}

}  // namespace zemlo::service
