// Byte-level cryptography of the page bridge: random bytes, MD5, AES through OpenSSL's EVP
// interface with the padding types the service uses, and RC4. Pure functions on byte
// strings (std::string, may hold zero bytes); every call creates and frees its own contexts,
// so all of them may run on any thread. Failure is an empty result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo::bridge {

// `count` bytes from OpenSSL's CSPRNG, each uniform over 1 to 255 (never 0). Empty when the
// generator fails.
std::string random_bytes(std::size_t count);

// The MD5 digest of `bytes` as 32 hexadecimal digits, lower-case unless `upper`; with
// `short_form` only the 16 digits at positions 9 to 24 (1-based). Empty on failure.
std::string md5_hex(std::string_view bytes, bool upper = false, bool short_form = false);

// The 16 raw bytes of the MD5 digest of `bytes`; empty on failure.
std::string md5_bytes(std::string_view bytes);

// Padding types of aes_encrypt and aes_decrypt (n = block size - length mod block size, so
// 1 to 16 bytes are always added when a type pads):
//   1 (also 0 and any unknown value): none added, none removed;
//   2: n zero bytes / every trailing zero byte removed;
//   3: n-1 zero bytes and a byte n (ANSI X.923) / as many bytes as the last byte's value;
//   4: n-1 random bytes and a byte n (ISO 10126) / as many bytes as the last byte's value;
//   5 and 7: n bytes of value n (PKCS #7) / as many bytes as the last byte's value.
// Removal never takes more bytes than there are.
enum AesPadding : int {
    kPadNone = 1,
    kPadZeros = 2,
    kPadAnsiX923 = 3,
    kPadIso10126 = 4,
    kPadPkcs7 = 5,
};

// Encrypts `data` with the cipher `cipher_name` ("AES-" + 128/192/256 + "-" + an OpenSSL mode
// such as "CBC" or "ECB"; empty: "AES-<key bits>-ECB", where a key that is not 16, 24 or 32
// bytes long counts as 128 bits). The cipher's own padding is off: `padding` pads the data,
// and a tail shorter than a block is dropped. The key is cut or extended with zero bytes to
// the cipher's key length; so is the IV (empty: zeros) for every mode but ECB. Empty on any
// failure (malformed or unknown name, OpenSSL error).
std::string aes_encrypt(std::string_view data, std::string_view key, std::string_view cipher_name,
                        std::string_view iv, int padding);

// The inverse of aes_encrypt: decrypts the complete blocks of `data`, then removes the
// padding of type `padding`.
std::string aes_decrypt(std::string_view data, std::string_view key, std::string_view cipher_name,
                        std::string_view iv, int padding);

// `data` XOR the RC4 key stream of `key` (the same call encrypts and decrypts). With an empty
// key the key schedule is skipped and the stream comes from the identity permutation.
std::string rc4(std::string_view data, std::string_view key);

}  // namespace zemlo::bridge
