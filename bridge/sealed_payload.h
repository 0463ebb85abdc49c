// The sealing scheme of the signed service requests: AES-128-CBC with zero-byte padding under
// a key and IV derived from the user id, the request time and the request's nonce. The
// service holds the same derivation and the same 4-byte separator.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zemlo::bridge {

// The separator constant of the derivation: a setting of the installation
// (Installation::seal_separator), shared with the service.
using SealSeparator = std::array<std::uint8_t, 4>;

struct SealKey {
    std::string key;  // 16 bytes
    std::string iv;   // 16 bytes
};

// K = MD5(MD5(user_id) + separator + nonce), V = MD5(nonce + separator + T), where T is the
// time as 4 bytes, most significant first (8 bytes when it does not fit 32 bits).
SealKey derive_seal_key(std::string_view user_id, std::int64_t time, std::string_view nonce,
                        const SealSeparator& separator);

// `plaintext` encrypted under the derived key and IV, padded with 1 to 16 zero bytes.
std::string seal_payload(std::string_view user_id, std::int64_t time, std::string_view nonce,
                         std::string_view plaintext, const SealSeparator& separator);

// The complete blocks of `ciphertext` decrypted under the derived key and IV, every trailing
// zero byte removed.
std::string open_payload(std::string_view user_id, std::int64_t time, std::string_view nonce,
                         std::string_view ciphertext, const SealSeparator& separator);

}  // namespace zemlo::bridge
