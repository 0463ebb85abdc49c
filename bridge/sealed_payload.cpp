/*
 * Derives a key and IV from the values that identify a request and runs the payload through AES
 * with them. Sealing and opening both begin at derive_seal_key, so both sides must supply the same
 * user id, time, nonce and separator. Nothing is kept between calls.
 */
#include "bridge/sealed_payload.h"

#include "bridge/cipher.h"
#include "platform/os/byte_encoding.h"

namespace zemlo::bridge {
namespace {

constexpr std::string_view kCipher = "AES-128-CBC";

std::string separator_bytes(const SealSeparator& separator) {
    return std::string(reinterpret_cast<const char*>(separator.data()), separator.size());
}

}  // namespace

SealKey derive_seal_key(std::string_view user_id, std::int64_t time, std::string_view nonce,
                        const SealSeparator& separator) {
    const std::string sep = separator_bytes(separator);
    const std::string a = md5_bytes(user_id);
    // The time is hashed as raw bytes, not as digits: 1700000000 is hex 6553F100, giving the four
    // bytes 65 53 F1 00.
    const std::string t = os::hex_to_bytes(os::int_to_hex(time));
    SealKey out;
    out.key = md5_bytes(a + sep + std::string(nonce));
    out.iv = md5_bytes(std::string(nonce) + sep + t);
    return out;
}

std::string seal_payload(std::string_view user_id, std::int64_t time, std::string_view nonce,
                         std::string_view plaintext, const SealSeparator& separator) {
    const SealKey k = derive_seal_key(user_id, time, nonce, separator);
    if (k.key.empty() || k.iv.empty()) return std::string();
    return aes_encrypt(plaintext, k.key, kCipher, k.iv, kPadZeros);
}

std::string open_payload(std::string_view user_id, std::int64_t time, std::string_view nonce,
                         std::string_view ciphertext, const SealSeparator& separator) {
    const SealKey k = derive_seal_key(user_id, time, nonce, separator);
    if (k.key.empty() || k.iv.empty()) return std::string();
    // A plaintext that itself ended in zero bytes comes back without them.
    return aes_decrypt(ciphertext, k.key, kCipher, k.iv, kPadZeros);
}

}  // namespace zemlo::bridge
