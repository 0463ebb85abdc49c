// Random secrets and their digests: the session tokens, the signed-request keys and the
// download tokens of stored files are random bytes from OpenSSL's generator, written as
// lower-case hexadecimal; only their SHA-256 digest is kept where a stolen copy would let
// someone in. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::service {

// `bytes` random bytes as 2 * `bytes` lower-case hexadecimal digits; nullopt when the
// generator failed (never a weaker secret).
std::optional<std::string> random_hex(std::size_t bytes);

// `bytes` as lower-case hexadecimal digits, high half first.
std::string lower_hex(std::string_view bytes);

// The SHA-256 digest of `text` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// True when `text` is exactly `digits` lower-case hexadecimal digits, the form random_hex
// writes.
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace zemlo::service
