/*
 * Random bytes and SHA-256 digests leave here as text through one shared hex encoder, so both have
 * the form that is_lower_hex accepts.
 */
#include "service/secret_token.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace zemlo::service {
namespace {

std::string hex_digits(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first: byte 0xa7 becomes "a7".
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

}  // namespace

std::string lower_hex(std::string_view bytes) {
    return hex_digits(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // A request for zero bytes skips the generator and yields an empty text, not nullopt.
    if (bytes > 0 && RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) return std::nullopt;
    return hex_digits(buffer.data(), buffer.size());
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest is reported as an empty text, which differs from a real result by its
    // length.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    return hex_digits(digest, length);
}

bool is_lower_hex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace zemlo::service
