/*
 * Checks conversions between bytes and text: a table fixes what the hex reader makes of malformed
 * digits, while the hex and Base64 writers are compared with known results.
 */
#include "platform/os/byte_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemlo::os {
namespace {

TEST(ByteEncoding, HexToBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;
    };
    // Expected bytes that contain a zero are built with an explicit length, since a plain literal
    // would end at the zero. In "0a\n1b" the digits read 0, a, 0, 1, b, so the pairs give 0A and
    // 01 and the b left over is dropped.
    const std::vector<Case> cases = {
        {"pairs, either case", "0a1BfF", std::string("\x0a\x1b\xff", 3)},
        {"CRLF and spaces removed", "0a\r\n1B", "\x0a\x1b"},
        {"full-width space removed",
         "0a\xE3\x80\x80"
         "1b",
         "\x0a\x1b"},
        {"lone LF counts as digit 0 and shifts the pairs", "0a\n1b", std::string("\x0a\x01", 2)},
        {"lone CR counts as digit 0", "\r0a1", std::string("\x00\xa1", 2)},
        {"non-hex characters count 0", "zz4g", std::string("\x00\x40", 2)},
        {"a multi-byte character counts as one", "中1", std::string("\x01", 1)},
        {"odd digit dropped", "abc", "\xab"},
        {"single character gives nothing", "a", ""},
        {"empty", "", ""},
        {"zero bytes survive", "000100", std::string("\x00\x01\x00", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex_to_bytes(c.text), c.bytes);
    }
}

TEST(ByteEncoding, IntToHexAndBase64AndDecimal) {
    EXPECT_EQ(int_to_hex(255), "000000FF");
    EXPECT_EQ(int_to_hex(4294967296LL), "0000000100000000");
    EXPECT_EQ(int_to_hex(0), "00000000");
    EXPECT_EQ(int_to_hex(1700000000), "6553F100");
    // A negative number shows its 64-bit two's complement, hence sixteen digits.
    EXPECT_EQ(int_to_hex(-1), "FFFFFFFFFFFFFFFF");

    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    // FB FF 00 splits into the six-bit groups 62, 63, 60 and 0, which covers both symbols of the
    // alphabet.
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\0", 3)), "+/8A");
    // The one byte beyond a multiple of three takes a whole group of four characters.
    EXPECT_EQ(base64_encode(std::string(3 * 1024 * 1024 + 1, 'a')).size(),
              4u * (3 * 1024 * 1024 / 3 + 1));
}

}  // namespace
}  // namespace zemlo::os
