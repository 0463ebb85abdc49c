/*
 * Provides AES encryption and decryption under a cipher chosen by name, the RC4 stream cipher, MD5
 * digests and random bytes without zeros, on top of OpenSSL. aes_encrypt and aes_decrypt both go
 * through aes_run, which settles the cipher name, fits key and IV to the cipher's lengths, and
 * does the padding itself: pad runs before encryption, unpad after decryption. Each call builds
 * its own context or table, so nothing carries over to the next. Failures of OpenSSL and unusable
 * cipher names come back as an empty string, which callers can't tell from a genuinely empty
 * result.
 */
#include "bridge/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/os/byte_encoding.h"

namespace zemlo::bridge {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// The name to look up: `name` itself, or "AES-<key bits>-ECB" when it is empty; empty when
// the name is not of the form AES-<128|192|256>-<mode>.
std::string checked_cipher_name(std::string_view name, std::size_t key_length) {
    if (name.empty()) {
        // A 24-byte key selects AES-192-ECB; a 5-byte key matches no AES size and selects
        // AES-128-ECB, with fitted() filling it up later.
        const std::size_t bits =
            (key_length == 16 || key_length == 24 || key_length == 32) ? key_length * 8 : 128;
        return "AES-" + std::to_string(bits) + "-ECB";
    }
    const std::size_t first = name.find('-');
    if (first == std::string_view::npos) return std::string();
    const std::size_t second = name.find('-', first + 1);
    // Exactly two hyphens are accepted. The mode after the second isn't checked here; the OpenSSL
    // lookup in aes_run rejects an unknown one.
    if (second == std::string_view::npos || name.find('-', second + 1) != std::string_view::npos) {
        return std::string();
    }
    const std::string_view algorithm = name.substr(0, first);
    const std::string_view bits = name.substr(first + 1, second - first - 1);
    if (algorithm != "AES" || (bits != "128" && bits != "192" && bits != "256"))
        return std::string();
    return std::string(name);
}

// `bytes` cut or extended with zero bytes to `length`.
std::string fitted(std::string_view bytes, std::size_t length) {
    // substr stops at the end of short input, so this line only cuts and the resize only extends:
    // a 20-byte key for AES-128 keeps its first 16 bytes, a 5-byte key gains 11 zeros.
    std::string out(bytes.substr(0, length));
    out.resize(length, '\0');
    return out;
}

std::string pad(std::string_view data, int padding, std::size_t block) {
    std::string out(data);
    // Ranges from 1 to `block`, never 0: with 16-byte blocks, 13 bytes of data get 3 more and 16
    // bytes get a whole extra block. Modes with a block size of 1 get exactly one byte.
    const std::size_t n = block - data.size() % block;
    switch (padding) {
        case kPadZeros:
            out.append(n, '\0');
            break;
        case kPadAnsiX923:
            out.append(n - 1, '\0');
            out.push_back(static_cast<char>(n));
            break;
        case kPadIso10126: {
            // n - 1 is at most 255 and random_bytes never fails in a working OpenSSL; its
            // bytes are never zero, which ISO 10126 allows.
            std::string filler = random_bytes(n - 1);
            // Brings the filler to n - 1 bytes even if it came back empty, so the padded length
            // remains a multiple of the block.
            filler.resize(n - 1, '\x01');
            out += filler;
            out.push_back(static_cast<char>(n));
            break;
        }
        case kPadPkcs7:
        case 7:
            out.append(n, static_cast<char>(n));
            break;
        // Any other value adds nothing, so in a block mode the caller has to supply whole blocks
        // for all data to be processed.
        default:
            break;
    }
    return out;
}

void unpad(std::string& data, int padding) {
    switch (padding) {
        // Strips every zero at the end, including those that belonged to the data before pad ran.
        case kPadZeros:
            while (!data.empty() && data.back() == '\0') data.pop_back();
            break;
        case kPadAnsiX923:
        case kPadIso10126:
        case kPadPkcs7:
        case 7:
            if (!data.empty()) {
                const auto n = static_cast<unsigned char>(data.back());
                // The last byte is the count to remove: a block of 16 ending in 0x03 leaves 13
                // bytes. The minimum keeps the subtraction from wrapping; a count above the size
                // empties the data.
                data.resize(data.size() - std::min<std::size_t>(n, data.size()));
            }
            break;
        default:
            break;
    }
}

std::string aes_run(bool encrypt, std::string_view data, std::string_view key,
                    std::string_view cipher_name, std::string_view iv, int padding) {
    // The key size matters only when no name is given; otherwise the name fixes the key length and
    // the key is fitted to it.
    const std::string name = checked_cipher_name(cipher_name, key.size());
    if (name.empty()) return std::string();
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(name.c_str());
    if (!cipher) return std::string();

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::string();
    const int block_size = EVP_CIPHER_get_block_size(cipher);
    if (block_size <= 0) return std::string();
    const auto block = static_cast<std::size_t>(block_size);

    const std::string full_key =
        fitted(key, static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)));
    const int iv_length = EVP_CIPHER_get_iv_length(cipher);
    // ECB takes no IV, so whatever the caller passed is ignored and OpenSSL gets a null pointer.
    const bool uses_iv = EVP_CIPHER_get_mode(cipher) != EVP_CIPH_ECB_MODE && iv_length > 0;
    const std::string full_iv =
        uses_iv ? fitted(iv, static_cast<std::size_t>(iv_length)) : std::string();

    const std::string input = encrypt ? pad(data, padding, block) : std::string(data);
    if (EVP_CipherInit_ex(
            ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(full_key.data()),
            uses_iv ? reinterpret_cast<const unsigned char*>(full_iv.data()) : nullptr,
            encrypt ? 1 : 0) != 1) {
        return std::string();
    }
    // pad and unpad do this work. With OpenSSL's own padding on, decryption would hold back the
    // last block for a final step that isn't run here.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

    // One pass over the data; EVP takes int lengths, so long inputs go in block-aligned
    // pieces, which gives the same output as one update. No final step: with padding off a
    // tail shorter than a block stays unprocessed and is dropped.
    const std::size_t piece = (std::size_t{1} << 20) / block * block;
    // The extra block is headroom, since an update may write out bytes buffered from an earlier
    // one as well.
    std::string out(input.size() + block, '\0');
    std::size_t used = 0;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        const std::size_t len = std::min(piece, input.size() - at);
        int produced = 0;
        if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + used),
                             &produced, reinterpret_cast<const unsigned char*>(input.data() + at),
                             static_cast<int>(len)) != 1) {
            // A failure part way discards the pieces already produced, so no partial output is
            // returned.
            return std::string();
        }
        used += static_cast<std::size_t>(produced);
    }
    out.resize(used);
    if (!encrypt) unpad(out, padding);
    return out;
}

}  // namespace

// If the generator fails, the bytes gathered so far are discarded and the result is empty;
// otherwise it has exactly `count` bytes.
std::string random_bytes(std::size_t count) {
    std::string out;
    out.reserve(count);
    std::array<unsigned char, 256> pool{};
    while (out.size() < count) {
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) return std::string();
        // Dropping zeros leaves each byte uniform over 1 to 255.
        for (unsigned char b : pool) {
            // The size test drops the surplus of the last pool; dropped zeros may make another
            // round necessary.
            if (b != 0 && out.size() < count) out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

// Returns the 16 raw digest bytes, not text; md5_hex makes the readable form.
std::string md5_bytes(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string md5_hex(std::string_view bytes, bool upper, bool short_form) {
    const std::string digest = md5_bytes(bytes);
    if (digest.empty()) return std::string();
    std::string hex = os::bytes_to_hex(digest);
    if (!upper) {
        for (char& c : hex) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // The short form is the middle 16 of the 32 digits, that is, digest bytes 4 to 11.
    return short_form ? hex.substr(8, 16) : hex;
}

std::string aes_encrypt(std::string_view data, std::string_view key, std::string_view cipher_name,
                        std::string_view iv, int padding) {
    return aes_run(true, data, key, cipher_name, iv, padding);
}

std::string aes_decrypt(std::string_view data, std::string_view key, std::string_view cipher_name,
                        std::string_view iv, int padding) {
    return aes_run(false, data, key, cipher_name, iv, padding);
}

// Encrypts and decrypts alike, because the key stream is combined by XOR. The table is rebuilt on
// each call, so a message split over several calls doesn't continue the stream.
std::string rc4(std::string_view data, std::string_view key) {
    std::array<std::uint8_t, 256> s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
    // The modulo below would divide by zero for an empty key; the table then stays in its initial
    // order.
    if (!key.empty()) {
        std::uint8_t j = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            j = static_cast<std::uint8_t>(j + s[i] +
                                          static_cast<std::uint8_t>(key[i % key.size()]));
            std::swap(s[i], s[j]);
        }
    }
    std::string out(data);
    std::uint8_t i = 0;
    std::uint8_t j = 0;
    for (char& c : out) {
        // The 8-bit casts wrap the indexes modulo 256, which keeps them inside the table.
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^
                              s[static_cast<std::uint8_t>(s[i] + s[j])]);
    }
    return out;
}

}  // namespace zemlo::bridge
