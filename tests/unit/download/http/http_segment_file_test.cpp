// The set of written segments and the finished owner record: what is written reads back, and
// anything else (another size, a torn or planted file) reads as none, so a resume falls back
// to the state file's first gap.
#include "download/http_segment_file.h"

#include <gtest/gtest.h>

#include "download/http_owner_file.h"
#include "download/http_task.h"
#include "support/temp_dir.h"

namespace zemlo::download {
namespace {

constexpr std::int64_t S = kHttpSegmentSize;

TEST(HttpSegmentFile, WrittenSetsReadBackForTheirSizeOnly) {
    test::TempDir dir;
    const auto path = dir / "a.bin.tarvikseg";
    std::vector<bool> set(19, false);
    for (const int k : {0, 1, 7, 8, 9, 18}) set[static_cast<std::size_t>(k)] = true;
    const std::int64_t size = 18 * S + 1;
    ASSERT_TRUE(write_segment_temp(path, size, set));
    ASSERT_TRUE(commit_segment_temp(path));
    EXPECT_EQ(read_segment_file(path, size), set);
    EXPECT_FALSE(read_segment_file(path, size + 1));  // another version of the file
    EXPECT_FALSE(read_segment_file(path, 19 * S + 1));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bin.tarvikseg.tmp"));
    remove_segment_file(path);
    EXPECT_FALSE(read_segment_file(path, size));
}

TEST(HttpSegmentFile, TextsThatAreNotASetOfTheSizeAreNone) {
    const std::int64_t size = 10 * S;  // 10 segments: 2 bitmap bytes
    const std::string good = encode_segment_set(size, std::vector<bool>(10, true));
    ASSERT_TRUE(decode_segment_set(good, size));
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"another magic", "zemlo-segments 2\n" + good.substr(17)},
        {"torn bitmap", good.substr(0, good.size() - 1)},
        {"a byte too many", good + std::string(1, '\0')},
        {"a bit beyond the last segment", good.substr(0, good.size() - 1) + "\x07"},
        {"a size that is not a number", "zemlo-segments 1\n12x\n\x01\x01"},
        {"no size", "zemlo-segments 1\n\n\x01\x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_segment_set(c.text, size));
    }
}

TEST(HttpOwnerFile, AFinishedRecordNamesItsFileAndOlderRecordsStillRead) {
    const OwnerRecord running{"t1", "\"v\"", {}};
    const OwnerRecord finished{"t1", "\"v\"", "a（1）.bin"};
    EXPECT_EQ(decode_owner_record(encode_owner_record(running)), running);
    EXPECT_EQ(decode_owner_record(encode_owner_record(finished)), finished);
    // A record without the finished line, as every earlier version wrote it.
    EXPECT_EQ(decode_owner_record("zemlo-owner 1\ntask 7431\nvalidator 227622\n"),
              (OwnerRecord{"t1", "\"v\"", {}}));
    EXPECT_FALSE(decode_owner_record(encode_owner_record(finished) + "extra\n"));
    EXPECT_FALSE(decode_owner_record("zemlo-owner 1\ntask 7431\nvalidator 227622\nfinished \n"));
}

}  // namespace
}  // namespace zemlo::download
