/*
 * Checks small text helpers that treat ASCII alone as letters and blanks and pass other bytes
 * through unchanged, and an integer reader that clamps instead of overflowing.
 */
#include "platform/os/ascii_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zemlo::os {
namespace {

// Both rejected pairs differ just by 0x20, as "A" and "a" do: 0xA4 and 0x84, 0x5B and 0x7B.
// Flipping that bit without a check for letters would fail here.
TEST(AsciiText, CaseIsFoldedForAsciiLettersOnly) {
    EXPECT_TRUE(equals_caseless("Set-Cookie", "set-COOKIE"));
    EXPECT_FALSE(equals_caseless("abc", "abcd"));
    EXPECT_FALSE(equals_caseless("\xC3\xA4", "\xC3\x84"));  // ä and Ä: not ASCII
    EXPECT_TRUE(starts_with_caseless("HTTPS://h/", "https://"));
    EXPECT_FALSE(starts_with_caseless("http", "https://"));
    EXPECT_FALSE(equals_caseless("[", "{"));  // 0x5B and 0x7B are no letters
}

TEST(AsciiText, BlanksHexDigitsAndLines) {
    EXPECT_EQ(trim_blanks(" \t\r\n a b \v\f"), "a b");
    EXPECT_EQ(trim_blanks("\xE3\x80\x80x"), "\xE3\x80\x80x");  // not ASCII: kept
    EXPECT_EQ(hex_digit_value('7'), 7);
    EXPECT_EQ(hex_digit_value('b'), 11);
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
    // CR and LF become one space each, hence the two spaces after "a=1".
    EXPECT_EQ(one_line("a=1\r\nX-Evil: 1\n"), "a=1  X-Evil: 1 ");
}

// A sign must touch its digits, so "- 4" gives 0. 6442450944 is beyond 32 bits and must not be
// cut.
TEST(AsciiText, LeadingIntegerAsTheCRuntimeReadsIt) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    const Case cases[] = {
        {" \t12345x", 12345},
        {"-42", -42},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"- 4", 0},
        {"6442450944", 6442450944LL},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(leading_integer(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace zemlo::os
