#include "platform/os/text_codec.h"

#include <gtest/gtest.h>

namespace zemlo::os {
namespace {

TEST(TextCodec, Gb18030RoundTripsEveryCharacter) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string stored;
    };
    const Case cases[] = {
        {"Chinese as in GBK", "下载 a.mp4", "\xCF\xC2\xD4\xD8 a.mp4"},
        {"Korean, four bytes each", "한", "\x83\x36\x84\x33"},
        {"emoji, four bytes", "a😀z", "a\x94\x39\xFC\x36z"},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_to_gb18030(c.utf8), c.stored) << c.name;
        EXPECT_EQ(gb18030_to_utf8(c.stored), c.utf8) << c.name;
    }
    const std::string name = "한국어 🎬.mp4";
    EXPECT_EQ(gb18030_to_utf8(utf8_to_gb18030(name)), name);
}

TEST(TextCodec, MalformedBytesBecomeQuestionMarks) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string stored;
    };
    const Case cases[] = {
        {"lone continuation byte", "a\x80z", "a?z"},
        {"cut sequence at end", "ab\xE4\xB8", "ab?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_to_gb18030(c.utf8), c.stored) << c.name;
    }
    // A lead byte without valid trail bytes: only the lead byte is lost.
    EXPECT_EQ(gb18030_to_utf8("\x81 A"), "? A");
    EXPECT_EQ(gb18030_to_utf8("ab\xCF"), "ab?");
}

TEST(TextCodec, Utf16RoundTripAndReplacement) {
    EXPECT_EQ(utf8_to_utf16("下a😀"), u"下a😀");
    EXPECT_EQ(utf16_to_utf8(u"下a😀"), "下a😀");
    EXPECT_EQ(utf8_to_utf16("a\xFFz"), u"a?z");
    EXPECT_EQ(utf16_to_utf8(std::u16string(u"a") + char16_t(0xD800) + u"z"), "a?z");
}

TEST(TextCodec, PrefixNeverSplitsATwoOrFourByteCharacter) {
    const std::string stored = "a\xCF\xC2\x94\x39\xFC\x36z";  // a下😀z
    const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 3, 7, 8, 8};
    for (std::size_t max = 0; max < std::size(expected); ++max) {
        EXPECT_EQ(gb18030_prefix_length(stored, max), expected[max]) << max;
    }
}

}  // namespace
}  // namespace zemlo::os
