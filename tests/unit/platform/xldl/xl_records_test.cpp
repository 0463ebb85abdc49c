// The adapter's records byte for byte: field offsets, text cuts, flags and the percent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "download/xl_records.h"

namespace zemlo::download {
namespace {

// Checks the adapter's two records against fixed sizes and byte offsets: XlTaskParam, which fill
// writes from a task spec, and XlTaskInfo, whose accessors read what the engine left there. The
// helpers here read and write little-endian values byte by byte without the records' own
// accessors, so a wrong offset in the adapter cannot cancel itself out. The last test covers
// percent_of, which turns the engine's fraction into a whole percent from 0 to 100.
std::u16string units_at(std::span<const std::uint8_t> bytes, std::size_t offset,
                        std::size_t count) {
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(
            static_cast<char16_t>(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8)));
    }
    return out;
}

// The top byte is widened to unsigned before its shift, because a value of 0x80 or more shifted by
// 24 does not fit in an int. The bytes 05 00 00 00 give 5.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

TEST(XlTaskParamTest, FieldsSitAtTheirOffsetsAndEverythingElseIsZero) {
    XlTaskParam param;
    param.fill({"http://h/f", "下载.mp4", "/home/u", "k=v", ""});
    auto b = param.bytes();
    ASSERT_EQ(b.size(), 26564u);
    struct Text {
        const char* field;
        std::size_t offset;
        std::u16string value;  // followed by a zero unit
    };
    const Text texts[] = {
        {"szTaskUrl", 4, u"http://h/f"},   {"szRefUrl", 4172, u""},
        {"szCookies", 8340, u"k=v"},       {"szFilename", 16532, u"下载.mp4"},
        {"szSavePath", 17572, u"/home/u"},
    };
    // Marks the bytes that a check below accounts for, so that the last loop can demand zero of
    // all the others.
    std::vector<bool> covered(b.size(), false);
    for (const Text& t : texts) {
        SCOPED_TRACE(t.field);
        // One unit more than the text, to include its terminator: "k=v" is checked as 4 units, the
        // 8 bytes from 8340 to 8347.
        EXPECT_EQ(units_at(b, t.offset, t.value.size() + 1), t.value + u'\0');
        for (std::size_t i = 0; i < 2 * (t.value.size() + 1); ++i) covered[t.offset + i] = true;
    }
    EXPECT_EQ(u32_at(b, 18360), 5u);  // nReserved1
    EXPECT_EQ(u32_at(b, 18368), 1u);  // IsResume
    EXPECT_EQ(u32_at(b, 18356), 0u);  // IsOnlyOriginal
    EXPECT_EQ(u32_at(b, 18364), 0u);  // DisableAutoRename
    // Only the low byte of each number is marked. Its three upper bytes stay in the zero check,
    // which holds because 5 and 1 fit in one byte.
    covered[18360] = covered[18368] = true;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!covered[i]) {
            // ASSERT ends the test at the first stray byte, so one misplaced field does not report
            // thousands of failures.
            ASSERT_EQ(b[i], 0) << "byte " << i;
        }
    }
}

// A text one unit shorter than its field keeps a zero after it. One that fills the field or
// exceeds it takes every unit and leaves no terminator, so a reader must stop at the field's end.
TEST(XlTaskParamTest, TextsAreCutToTheirFields) {
    struct Case {
        const char* name;
        EngineTaskSpec spec;
        std::size_t offset;
        std::size_t units;  // field size in units
        std::size_t kept;   // units written
        bool terminated;    // a zero unit follows inside the field
    };
    // ASCII only, so each byte becomes one UTF-16 unit and the string lengths can be compared with
    // field sizes in units.
    const std::string a2083(2083, 'a'), a2084(2084, 'a'), a3000(3000, 'a');
    const std::string c4095(4095, 'c'), c4096(4096, 'c'), c5000(5000, 'c');
    const std::string n259(259, 'n'), n260(260, 'n'), n400(400, 'n');
    const Case cases[] = {
        {"URL of 2083 units", {a2083, "", "", "", ""}, 4, 2084, 2083, true},
        {"URL of 2084 units", {a2084, "", "", "", ""}, 4, 2084, 2084, false},
        {"URL of 3000 units", {a3000, "", "", "", ""}, 4, 2084, 2084, false},
        {"cookie of 4095 units", {"", "", "", c4095, ""}, 8340, 4096, 4095, true},
        {"cookie of 4096 units", {"", "", "", c4096, ""}, 8340, 4096, 4096, false},
        {"cookie of 5000 units", {"", "", "", c5000, ""}, 8340, 4096, 4096, false},
        {"name of 259 units", {"", n259, "", "", ""}, 16532, 260, 259, true},
        {"name of 260 units", {"", n260, "", "", ""}, 16532, 260, 260, false},
        {"name of 400 units", {"", n400, "", "", ""}, 16532, 260, 260, false},
        {"folder of 400 units", {"", "", n400, "", ""}, 17572, 260, 260, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XlTaskParam param;
        param.fill(c.spec);
        auto b = param.bytes();
        std::u16string field = units_at(b, c.offset, c.units);
        std::size_t length = field.find(u'\0');
        // No zero found means the text fills the whole field, so the field size counts as its
        // length.
        EXPECT_EQ(length == std::u16string::npos ? c.units : length, c.kept);
        EXPECT_EQ(length != std::u16string::npos, c.terminated);
        // The next field is untouched.
        EXPECT_EQ(b[c.offset + 2 * c.units], 0);
        // In the URL cases this is byte 4173, the second byte of szRefUrl, which starts at 4 + 2 *
        // 2084 = 4172.
        EXPECT_EQ(b[c.offset + 2 * c.units + 1], 0);
    }
}

TEST(XlTaskParamTest, RefillForgetsTheOldTexts) {
    XlTaskParam param;
    param.fill({"http://h/a-long-address", "long-name.bin", "/x", "cookie", ""});
    // Each text is shorter than the one before it, so anything fill failed to clear would remain
    // behind the new terminator and differ from a fresh record.
    param.fill({"http://h/b", "b", "/y", "", ""});
    XlTaskParam fresh;
    fresh.fill({"http://h/b", "b", "/y", "", ""});
    EXPECT_TRUE(std::equal(param.bytes().begin(), param.bytes().end(), fresh.bytes().begin()));
}

TEST(XlTaskInfoTest, NewRecordIsStoppedAndClearedRecordIsZero) {
    XlTaskInfo info;
    // 1429 is not a multiple of 4, so a struct with ordinary alignment for its 4-byte fields could
    // not have this size.
    ASSERT_EQ(info.bytes().size(), 1429u);
    EXPECT_EQ(info.stat(), 2);
    // stat is stored low byte first, so its value 2 sits in byte 0 and the rest of the record is
    // zero.
    EXPECT_EQ(info.bytes()[0], 2);
    EXPECT_TRUE(std::all_of(info.bytes().begin() + 1, info.bytes().end(),
                            [](std::uint8_t v) { return v == 0; }));
    // A cleared record has stat 0, which tells it apart from a new one with stat 2.
    info.clear();
    EXPECT_TRUE(std::all_of(info.bytes().begin(), info.bytes().end(),
                            [](std::uint8_t v) { return v == 0; }));
}

// Writes the fields the adapter reads at the offsets of the record, byte by byte.
void put_le(XlTaskInfo& info, std::size_t offset, std::uint32_t value) {
    auto* bytes = static_cast<std::uint8_t*>(info.data());
    // Low byte first: 0xFFFFFFFE is written as FE FF FF FF and reads back as -2 when signed.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(XlTaskInfoTest, ReadsTheFieldsTheEngineFills) {
    XlTaskInfo info;
    put_le(info, 0, 1);                                      // stat
    put_le(info, 4, 0xFFFFFFFE);                             // fail_code -2
    put_le(info, 1152, 123456);                              // nSpeed
    put_le(info, 1064, std::bit_cast<std::uint32_t>(0.5f));  // fPercent
    auto* bytes = static_cast<std::uint8_t*>(info.data());
    const char16_t name[] = u"片.mkv";
    // Copies the five units without a terminator. The bytes after them are still zero from the new
    // record and end the name.
    for (std::size_t i = 0; i < 5; ++i) {
        bytes[8 + 2 * i] = static_cast<std::uint8_t>(name[i] & 0xFF);
        bytes[8 + 2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
    }
    EXPECT_EQ(info.stat(), 1);
    EXPECT_EQ(info.fail_code(), -2);
    EXPECT_EQ(info.speed(), 123456);
    EXPECT_EQ(info.percent(), 50);
    EXPECT_EQ(info.filename(), "片.mkv");

    // A name filling all 260 units has no terminator and is read to the field's end.
    for (std::size_t i = 0; i < 260; ++i) {
        // Fills bytes 8 to 527, the whole name field.
        bytes[8 + 2 * i] = 'z';
        bytes[8 + 2 * i + 1] = 0;
    }
    EXPECT_EQ(info.filename(), std::string(260, 'z'));
}

TEST(XlPercentTest, FractionTimesHundredIsTruncated) {
    struct Case {
        float fraction;
        int percent;
    };
    // The fraction must be multiplied as a float: 0.29f is slightly below 0.29, and its float
    // product with 100 rounds to 29, while a double product stays just under 29 and would truncate
    // to 28. Values outside 0 to 1 are limited to 0 and 100. NaN and infinity need an answer of
    // their own, since converting them to int is undefined.
    const Case cases[] = {
        {0.0f, 0},
        {0.5f, 50},
        {0.999f, 99},
        {1.0f, 100},
        {0.009f, 0},
        {0.29f, 29},
        {0.57f, 57},
        {0.9999999f, 99},
        {1.5f, 100},
        {-0.25f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_of(c.fraction), c.percent) << "fraction " << c.fraction;
    }
}

}  // namespace
}  // namespace zemlo::download
