#include "platform/os/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/german_numbers.h"

namespace zemlo::os {
namespace {

TEST(SizeText, UnitsAndOneDecimal) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {-5, "-5B"},
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048576, "1.0MB"},
        {1572864, "1.5MB"},
        {std::int64_t{1} << 30, "1.0GB"},
        {std::int64_t{1} << 40, "1.0TB"},
        {(std::int64_t{1} << 50) - 1, "1024.0TB"},
        {std::int64_t{1} << 50, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
    // The same under a locale whose decimal mark is "," (Qt sets the locale from the
    // environment).
    zemlo::test::GermanNumbers german;
    ASSERT_TRUE(german.active());
    for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << "German " << c.bytes;
}

}  // namespace
}  // namespace zemlo::os
