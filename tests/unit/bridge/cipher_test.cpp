/*
 * Checks the MD5, random-byte, AES and RC4 helpers, and the sealed payload format, against fixed
 * vectors, exact output sizes and round trips. Table-driven tests encrypt each row, check the
 * result, then decrypt it with the same key, cipher name, IV and padding. The payload tests derive
 * a key and IV from user id, time, nonce and separator, so opening needs the same four values that
 * sealing used. No test changes shared state, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "bridge/cipher.h"
#include "bridge/sealed_payload.h"
#include "platform/os/byte_encoding.h"

namespace zemlo::bridge {
namespace {

// Turns hex text into raw bytes, so binary keys, IVs and ciphertexts can be written readably in
// the tests.
std::string hex(std::string_view text) { return os::hex_to_bytes(text); }

TEST(Cipher, Md5Hex) {
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("abc", true), "900150983CD24FB0D6963F7D28E17F72");
    // The short form is the middle 16 digits of the full digest: dropping 90015098 from the front
    // and 28e17f72 from the end leaves 3cd24fb0d6963f7d.
    EXPECT_EQ(md5_hex("abc", false, true), "3cd24fb0d6963f7d");
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    // The explicit length makes this one zero byte rather than an empty string. Its digest must
    // differ from the one above, which shows that input is measured by size and not by a
    // terminator.
    EXPECT_EQ(md5_hex(std::string("\0", 1)), "93b885adfe0da089cdf634904fd59f71");
}

TEST(Cipher, RandomBytesAreNeverZero) {
    const std::string bytes = random_bytes(100000);
    ASSERT_EQ(bytes.size(), 100000u);
    std::array<int, 256> seen{};
    // Plain char may be signed, so without the cast a byte such as 0xff could become a negative
    // index.
    for (char c : bytes) ++seen[static_cast<unsigned char>(c)];
    EXPECT_EQ(seen[0], 0);
    // Every value from 1 to 255 turns up (each is expected about 392 times).
    for (int v = 1; v < 256; ++v) EXPECT_GT(seen[static_cast<std::size_t>(v)], 0) << v;
    EXPECT_EQ(random_bytes(0), "");
    // Two equal 16-byte draws are possible in principle, but with 255 values per byte the chance
    // is negligible.
    EXPECT_NE(random_bytes(16), random_bytes(16));
}

TEST(Cipher, AesKnownVectors) {
    // Independent values from `openssl enc -nopad`.
    const std::string block = "0123456789abcdef";
    const std::string key16 = hex("000102030405060708090a0b0c0d0e0f");
    const std::string key24 = hex("000102030405060708090a0b0c0d0e0f1011121314151617");
    const std::string key20 = hex("000102030405060708090a0b0c0d0e0f10111213");
    struct Case {
        const char* name;
        std::string key;
        std::string cipher;
        std::string iv;
        std::string expected_hex;
    };
    // Rows with an empty cipher name pin the fallback, where key length picks the variant: 16 and
    // 20 bytes give AES-128, 24 gives AES-192. The 20-byte row expects the same ciphertext as the
    // 16-byte one because the two keys share their first 16 bytes.
    const std::vector<Case> cases = {
        {"AES-128-ECB", key16, "AES-128-ECB", "", "281567ab2f4cf0d73d3198225b8b8393"},
        {"empty name with a 16-byte key is AES-128-ECB", key16, "", "",
         "281567ab2f4cf0d73d3198225b8b8393"},
        {"empty name with a 24-byte key is AES-192-ECB", key24, "", "",
         "d2a70d53d18493c560e5a1d505d2e23c"},
        {"empty name with a 20-byte key is AES-128-ECB on its first 16 bytes", key20, "", "",
         "281567ab2f4cf0d73d3198225b8b8393"},
        {"short key extended with zeros, missing IV is zeros", key16, "AES-256-CBC", "",
         "443c17959a72b4ce7b489bc5fd9c3719"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = aes_encrypt(block, c.key, c.cipher, c.iv, kPadNone);
        // bytes_to_hex writes upper-case digits while the table uses lower case, so the expected
        // value goes through bytes and back to match.
        EXPECT_EQ(os::bytes_to_hex(out), os::bytes_to_hex(hex(c.expected_hex)));
        EXPECT_EQ(aes_decrypt(out, c.key, c.cipher, c.iv, kPadNone), block);
    }
}

TEST(Cipher, AesRejectsMalformedNames) {
    const std::string key(16, 'k');
    // Each name breaks one part of the family-size-mode pattern: size, family, missing mode, extra
    // part, letter case, unknown mode, empty size, or nothing but a dash. An empty name is absent
    // because it is accepted and selects a default.
    for (const char* name : {"AES-100-CBC", "DES-128-CBC", "AES-128", "AES-128-CBC-X",
                             "aes-128-cbc", "AES-128-NOPE", "AES--CBC", "-"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(aes_encrypt("data", key, name, "", kPadPkcs7), "");
        // The input is one full block, so its length gives no reason for the empty result; the
        // name does.
        EXPECT_EQ(aes_decrypt(std::string(16, 'x'), key, name, "", kPadPkcs7), "");
    }
}

TEST(Cipher, AesPaddingTypes) {
    const std::string key(16, 'k');
    const std::string iv(16, 'i');
    struct Case {
        const char* name;
        int padding;
        std::string plain;
        std::size_t cipher_size;
        std::string back;         // what decryption gives
        std::string padded_tail;  // last bytes of the padded block, where fixed
    };
    // Padding fills up to the next multiple of 16, so "abc" gets 13 bytes and the length byte is
    // 0x0d. A 16-byte plaintext gains a whole extra block, where PKCS #7 writes 0x10 sixteen
    // times. ISO 10126 filler is random, so that row fixes just the last byte.
    const std::vector<Case> cases = {
        {"1: none; a short tail is dropped", kPadNone, "abc", 0, "", ""},
        {"0 counts as 1", 0, std::string(20, 'a'), 16, std::string(16, 'a'), ""},
        {"unknown types pad nothing", 9, std::string(16, 'a'), 16, std::string(16, 'a'), ""},
        {"2: zeros, trailing zeros removed", kPadZeros, "abc", 16, "abc", std::string(13, '\0')},
        {"2: a whole block on a block boundary", kPadZeros, std::string(16, 'a'), 32,
         std::string(16, 'a'), std::string(16, '\0')},
        {"2: the plaintext's own trailing zeros go too", kPadZeros, std::string("ab\0\0", 4), 16,
         "ab", ""},
        {"3: ANSI X.923", kPadAnsiX923, "abc", 16, "abc", std::string(12, '\0') + "\x0d"},
        {"4: ISO 10126, length byte last", kPadIso10126, "abc", 16, "abc", "\x0d"},
        {"5: PKCS #7", kPadPkcs7, "abc", 16, "abc", std::string(13, '\x0d')},
        {"7: PKCS #7", 7, std::string(16, 'a'), 32, std::string(16, 'a'), std::string(16, '\x10')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = aes_encrypt(c.plain, key, "AES-128-CBC", iv, c.padding);
        EXPECT_EQ(out.size(), c.cipher_size);
        EXPECT_EQ(aes_decrypt(out, key, "AES-128-CBC", iv, c.padding), c.back);
        // Decrypting again without unpadding leaves the padding bytes in place, so they can be
        // inspected.
        const std::string raw = aes_decrypt(out, key, "AES-128-CBC", iv, kPadNone);
        // Must stop the test on failure: sizes are unsigned, so the subtraction below would wrap
        // and substr would throw.
        ASSERT_GE(raw.size(), c.padded_tail.size());
        EXPECT_EQ(raw.substr(raw.size() - c.padded_tail.size()), c.padded_tail);
    }
}

TEST(Cipher, AesUnpaddingNeverTakesMoreThanThereIs) {
    const std::string key(16, 'k');
    // A block whose last byte claims 200 bytes of padding.
    const std::string block = std::string(15, 'a') + "\xc8";
    // kPadNone encrypts the block as it stands, so the false length byte survives into the
    // ciphertext.
    const std::string sealed = aes_encrypt(block, key, "AES-128-ECB", "", kPadNone);
    ASSERT_EQ(sealed.size(), 16u);
    // The claimed 200 exceeds the 16 bytes present, so removal stops at the whole block and leaves
    // nothing.
    EXPECT_EQ(aes_decrypt(sealed, key, "AES-128-ECB", "", kPadPkcs7), "");
    EXPECT_EQ(aes_decrypt("", key, "AES-128-ECB", "", kPadPkcs7), "");
    EXPECT_EQ(aes_decrypt("", key, "AES-128-ECB", "", kPadZeros), "");
}

TEST(Cipher, Rc4) {
    EXPECT_EQ(os::bytes_to_hex(rc4("Plaintext", "Key")), "BBF316E8D940AF0AD3");
    // Empty key: the key stream comes straight from the identity permutation.
    EXPECT_EQ(os::bytes_to_hex(rc4(std::string(4, '\0'), "")), "0205070D");
    EXPECT_EQ(rc4("", "Key"), "");
    const std::string data("device \0 identity", 17);
    // RC4 XORs data with a key stream, so applying it twice with one key restores the input,
    // including the bytes after the embedded zero.
    EXPECT_EQ(rc4(rc4(data, "rktqbmzvoyhelpgnwfxc"), "rktqbmzvoyhelpgnwfxc"), data);
}

// Holds the inputs common to the payload tests, so that each check can vary one of them and leave
// the rest fixed.
class SealedPayload : public ::testing::Test {
  protected:
    const SealSeparator separator_{0x7a, 0x6d, 0x6c, 0x6f};
    const std::string nonce_ = hex("0102030405060708090a0b0c0d0e0f10");
    const std::int64_t time_ = 1700000000;
};

TEST_F(SealedPayload, MatchesAnIndependentlyComputedVector) {
    // K = MD5(MD5("42") + 7a6d6c6f + nonce), V = MD5(nonce + 7a6d6c6f + 6553F100), computed
    // with `openssl dgst -md5 -binary`; ciphertext from `openssl enc -aes-128-cbc -nopad`.
    const SealKey k = derive_seal_key("42", time_, nonce_, separator_);
    EXPECT_EQ(k.key, hex("ce793084c9a191fdd414e479c30c655d"));
    EXPECT_EQ(k.iv, hex("212fe01ac5c80e6fec768f58e3425be8"));

    // The 3-byte plaintext is filled with zeros to one block before encryption, and opening strips
    // them again.
    const std::string sealed = seal_payload("42", time_, nonce_, "a=1", separator_);
    EXPECT_EQ(sealed, hex("fac0c95296974171e3696be0af46132a"));
    EXPECT_EQ(open_payload("42", time_, nonce_, sealed, separator_), "a=1");

    const std::string sixteen = "sixteen bytes!!!";
    // A plaintext that already fills a block still gains a block of zeros, hence 32 bytes of
    // ciphertext.
    const std::string sealed32 = seal_payload("42", time_, nonce_, sixteen, separator_);
    EXPECT_EQ(sealed32, hex("ff7cc71955cdbdf5bdb9c4965b62483a38e5d824438bf6e40cdda39a84a9072c"));
    EXPECT_EQ(open_payload("42", time_, nonce_, sealed32, separator_), sixteen);
}

TEST_F(SealedPayload, SizesAndEdges) {
    // The sealed size is (n / 16 + 1) * 16 with integer division: 0 gives 16, while 16 and 17 both
    // give 32.
    EXPECT_EQ(seal_payload("42", time_, nonce_, "", separator_).size(), 16u);
    EXPECT_EQ(seal_payload("42", time_, nonce_, std::string(16, 'x'), separator_).size(), 32u);
    EXPECT_EQ(seal_payload("42", time_, nonce_, std::string(17, 'x'), separator_).size(), 32u);

    // Plaintext ending in zero bytes loses them.
    const std::string with_zeros("ok\0\0", 4);
    EXPECT_EQ(open_payload("42", time_, nonce_,
                           seal_payload("42", time_, nonce_, with_zeros, separator_), separator_),
              "ok");
    // Only complete blocks are decrypted.
    const std::string sealed = seal_payload("42", time_, nonce_, std::string(20, 'y'), separator_);
    ASSERT_EQ(sealed.size(), 32u);
    // Twenty bytes hold one complete block and 4 left over. The first block decrypts to 16 letters
    // with no trailing zeros to strip.
    EXPECT_EQ(open_payload("42", time_, nonce_, sealed.substr(0, 20), separator_),
              std::string(16, 'y'));
    EXPECT_EQ(open_payload("42", time_, nonce_, "", separator_), "");

    // An empty user id derives a key all the same.
    const std::string anon = seal_payload("", time_, nonce_, "q", separator_);
    EXPECT_EQ(open_payload("", time_, nonce_, anon, separator_), "q");
    EXPECT_NE(open_payload("42", time_, nonce_, anon, separator_), "q");

    // Each input changes the key or the IV.
    const std::string base = seal_payload("42", time_, nonce_, "same", separator_);
    EXPECT_NE(seal_payload("43", time_, nonce_, "same", separator_), base);
    // Time enters the IV but not the key. In CBC the IV is mixed into the first block, so one
    // second is enough to change the ciphertext.
    EXPECT_NE(seal_payload("42", time_ + 1, nonce_, "same", separator_), base);
    EXPECT_NE(
        seal_payload("42", time_, hex("ff02030405060708090a0b0c0d0e0f10"), "same", separator_),
        base);
    EXPECT_NE(seal_payload("42", time_, nonce_, "same", SealSeparator{1, 2, 3, 4}), base);

    // A time beyond 32 bits takes 8 bytes in the IV and still round-trips.
    const std::string later = seal_payload("42", 4294967296LL, nonce_, "t", separator_);
    EXPECT_EQ(open_payload("42", 4294967296LL, nonce_, later, separator_), "t");
}

}  // namespace
}  // namespace zemlo::bridge
