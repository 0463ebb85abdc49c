#include "platform/os/text_codec.h"

#include <gtest/gtest.h>

namespace zemlo::os {
namespace {

TEST(TextCodec, GbkRoundTripsChineseText) {
    const std::string utf8 = "下载 a.mp4";
    const std::string gbk = utf8_to_gbk(utf8);
    EXPECT_EQ(gbk, "\xCF\xC2\xD4\xD8 a.mp4");
    EXPECT_EQ(gbk_to_utf8(gbk), utf8);
}

TEST(TextCodec, UnrepresentableAndMalformedBecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string gbk;
    };
    const Case cases[] = {
        {"emoji", "a\xF0\x9F\x98\x80z", "a?z"},
        {"lone continuation byte", "a\x80z", "a?z"},
        {"cut sequence at end", "ab\xE4\xB8", "ab?"},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_to_gbk(c.utf8), c.gbk) << c.name;
    }
    // A lead byte without a valid trail byte: only the lead byte is lost.
    EXPECT_EQ(gbk_to_utf8("\x81 A"), "? A");
    EXPECT_EQ(gbk_to_utf8("ab\xCF"), "ab?");
}

TEST(TextCodec, Utf16RoundTripAndReplacement) {
    EXPECT_EQ(utf8_to_utf16("下a😀"), u"下a😀");
    EXPECT_EQ(utf16_to_utf8(u"下a😀"), "下a😀");
    EXPECT_EQ(utf8_to_utf16("a\xFFz"), u"a?z");
    EXPECT_EQ(utf16_to_utf8(std::u16string(u"a") + char16_t(0xD800) + u"z"), "a?z");
}

TEST(TextCodec, GbkPrefixNeverSplitsADoubleByteCharacter) {
    const std::string gbk = "a\xCF\xC2\xD4\xD8";  // a下载
    EXPECT_EQ(gbk_prefix_length(gbk, 0), 0u);
    EXPECT_EQ(gbk_prefix_length(gbk, 1), 1u);
    EXPECT_EQ(gbk_prefix_length(gbk, 2), 1u);
    EXPECT_EQ(gbk_prefix_length(gbk, 3), 3u);
    EXPECT_EQ(gbk_prefix_length(gbk, 4), 3u);
    EXPECT_EQ(gbk_prefix_length(gbk, 99), 5u);
}

}  // namespace
}  // namespace zemlo::os
