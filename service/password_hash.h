// Password hashes of the service's accounts: scrypt (through OpenSSL) with a random 16-byte
// salt per password, stored as one text that carries its parameters, so that stronger
// parameters can be chosen later without making the stored hashes unreadable:
//     scrypt$<log2 N>$<r>$<p>$<salt hex>$<key hex>
// A check derives the key again with the stored salt and parameters and compares the keys
// in constant time.
//
// Thread-safe. Each derivation takes about 32 MiB for a short moment; at most
// kParallelHashes of them run at once (the others wait), so a burst of logins cannot take
// the machine's memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::service {

inline constexpr std::size_t kParallelHashes = 4;

// The stored form of `password` with a fresh salt; nullopt when OpenSSL failed.
std::optional<std::string> hash_password(std::string_view password);

// True when `password` is the one `stored` was made from; false for a wrong password and
// for a stored text that is not a hash this service wrote.
bool password_matches(std::string_view password, std::string_view stored);

}  // namespace zemlo::service
