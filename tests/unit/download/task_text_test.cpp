/*
 * Pins the exact text that the download helpers build for speeds, paths, failure times, file names
 * and status codes. Fixed inputs are compared with literal strings, so a change in cutting,
 * punctuation or a label fails the comparison. Task ids are partly random, so they are checked by
 * form and by spread instead, with a fake clock fixing their time part.
 */
#include "download/task_text.h"

#include <gtest/gtest.h>

#include <set>

#include "download/download_task.h"
#include "download_fakes.h"
#include "platform/os/clock.h"
#include "support/german_numbers.h"

namespace zemlo::download {
namespace {

TEST(SpeedText, KilobytesBelowOneMegabyte) {
    struct Case {
        std::uint32_t rate;
        const char* text;
    };
    // Kilobyte values are cut down, not rounded: 1000 / 1024 gives 0, and 1048575, one short of a
    // megabyte, still reads 1023K/S.
    const Case cases[] = {
        {0, "0K/S"},          {1000, "0K/S"},      {1024, "1K/S"},
        {1048575, "1023K/S"}, {1048576, "1.0M/S"}, {3 * 1048576 / 2, "1.5M/S"},
    };
    for (const Case& c : cases) EXPECT_EQ(speed_text(c.rate), c.text) << c.rate;
    // The same table runs again under German number format, where 1.5 would be written 1,5: the
    // texts must keep their dot.
    zemlo::test::GermanNumbers german;
    ASSERT_TRUE(german.active());
    for (const Case& c : cases) EXPECT_EQ(speed_text(c.rate), c.text) << "German " << c.rate;
}

TEST(TaskFilePath, OneSeparatorBetweenFolderAndName) {
    EXPECT_EQ(task_file_path("/home/u/下载", "a.mp4"), "/home/u/下载/a.mp4");
    EXPECT_EQ(task_file_path("/home/u/下载/", "a.mp4"), "/home/u/下载/a.mp4");
    EXPECT_EQ(task_file_path("", "a.mp4"), "/a.mp4");
}

TEST(MakeTaskId, SecondsThenRandomDigits) {
    test::FakeClock clock;
    clock.time.wall_seconds = 1704164645;
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const std::string id = make_task_id(clock);
        // The time part is the clock's seconds less 28800 (eight hours): 1704164645 - 28800 =
        // 1704135845.
        EXPECT_EQ(id.substr(0, 10), "1704135845");
        // Ten time digits and one to nine random digits: the random part may be short, as it is
        // not required to be padded.
        EXPECT_GE(id.size(), 11u);
        EXPECT_LE(id.size(), 19u);
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        ids.insert(id);
    }
    // A few repeats are tolerated, so that chance alone does not fail the test.
    EXPECT_GT(ids.size(), 45u);  // drawn from a billion values
}

TEST(FailureTimeText, TrailingZeroPartsAreLeftOut) {
    struct Case {
        const char* name;
        int hour, minute, second;
        const char* text;
    };
    // Only zeros at the end are dropped: 0:00:01 keeps its zero hour and minute because the
    // seconds follow, while 0:00:00 leaves just the date.
    const Case cases[] = {
        {"all parts", 7, 8, 9, "2024年3月5日7时8分9秒"},
        {"zero minute kept before seconds", 7, 0, 9, "2024年3月5日7时0分9秒"},
        {"no seconds", 17, 30, 0, "2024年3月5日17时30分"},
        {"full hour", 17, 0, 0, "2024年3月5日17时"},
        {"midnight", 0, 0, 0, "2024年3月5日"},
        {"just after midnight", 0, 0, 1, "2024年3月5日0时0分1秒"},
    };
    for (const Case& c : cases) {
        os::LocalTime t;
        t.year = 2024;
        t.month = 3;
        t.day = 5;
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
        EXPECT_EQ(failure_time_text(t), c.text) << c.name;
    }
}

TEST(SafeFileName, OnePathComponent) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Each separator or control character becomes one underscore, which leaves a single path
    // component. An empty name, "." and ".." cannot name a file, so they become "_" as a whole.
    const Case cases[] = {
        {"a.mp4", "a.mp4"},
        {"电影 1.mkv", "电影 1.mkv"},
        {"../../.bashrc", ".._.._.bashrc"},
        {"a/b\\c", "a_b_c"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"a\nb\x01", "a_b_"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(Gb18030Prefix, CountsStoredBytesWithoutSplittingCharacters) {
    EXPECT_EQ(gb18030_prefix("abcdefghijklmnop", 12), "abcdefghijkl");
    // These characters take two bytes each in GB18030, though three in UTF-8, so 12 bytes hold six
    // of them.
    EXPECT_EQ(gb18030_prefix("电影电影电影电影", 12), "电影电影电影");
    EXPECT_EQ(gb18030_prefix("a电影电影电影电影", 12), "a电影电影电");  // 11 bytes, not half of 影
    EXPECT_EQ(gb18030_prefix("한국어 🎬.mp4", 12), "한국어");            // 4 bytes each
    EXPECT_EQ(gb18030_prefix("ab电影🎬", 9), "ab电影");                  // not part of the emoji
}

TEST(StatusLabel, LabelsOfTheStatusCodes) {
    EXPECT_EQ(status_label(-1), "等待中");
    EXPECT_EQ(status_label(0), "初始化");
    EXPECT_EQ(status_label(1), "下载中");
    EXPECT_EQ(status_label(2), "暂停中");
    EXPECT_EQ(status_label(3), "已完成");
    EXPECT_EQ(status_label(4), "下载失败");
    // Codes 2 and 5 share a label, so the text does not identify the code.
    EXPECT_EQ(status_label(5), "暂停中");
    EXPECT_EQ(status_label(6), "");
    EXPECT_EQ(status_label(7), "");
}

}  // namespace
}  // namespace zemlo::download
