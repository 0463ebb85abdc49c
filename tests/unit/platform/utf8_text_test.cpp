#include "platform/os/utf8_text.h"

#include <gtest/gtest.h>

namespace zemlo::os {
namespace {

TEST(Utf8Text, ValidityAndRepair) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const std::vector<Case> cases = {
        {"ASCII with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"Chinese and emoji", "下载😀", true, "下载😀"},
        {"full-width space", "\xE3\x80\x80", true, "\xE3\x80\x80"},
        {"lone continuation byte",
         "a\x80"
         "b",
         false, "a?b"},
        {"invalid lead bytes", "\xff\xfe", false, "??"},
        {"cut at the end", "a\xE4\xB8", false, "a?"},
        {"overlong slash", "\xC0\xAF", false, "?"},
        {"overlong three-byte form", "\xE0\x80\xAF", false, "?"},
        {"surrogate", "\xED\xA0\x80", false, "?"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, "?"},
        {"largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"empty", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        const std::string repaired = to_valid_utf8(c.bytes);
        EXPECT_TRUE(is_valid_utf8(repaired));
        EXPECT_EQ(repaired, c.repaired);
    }
}

}  // namespace
}  // namespace zemlo::os
