// The pure rules of the HTTP engine: segment geometry, the list of segments in flight, the
// state file's bytes and numbered names.
#include "download/http_task.h"

#include <gtest/gtest.h>

#include "download/helper_name.h"

namespace zemlo::download {
namespace {

constexpr std::int64_t S = kHttpSegmentSize;

TEST(HttpSegmentGeometry, CountsAndLastBytes) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::int32_t count;
        std::int64_t last_byte_of_last;  // last byte of the last segment
    };
    const Case cases[] = {
        {"empty", 0, 0, -1},
        {"one byte", 1, 1, 0},
        {"smaller than a segment", 1000, 1, 999},
        {"exactly one segment", S, 1, S - 1},
        {"one byte more", S + 1, 2, S},
        {"exactly k segments", 7 * S, 7, 7 * S - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http_segment_count(c.size), c.count);
        if (c.count > 0) {
            EXPECT_EQ(http_segment_last_byte(c.count - 1, c.size), c.last_byte_of_last);
            EXPECT_EQ(http_segment_first_byte(c.count - 1), (c.count - 1) * S);
        }
    }
}

TEST(HttpActiveSegments, RemovesExactlyOneWholeEntry) {
    std::string list;
    for (int i : {4, 14, 41, 4, 1}) active_segments_add(list, i);
    EXPECT_EQ(list, "4,14,41,4,1,");
    EXPECT_TRUE(active_segments_remove(list, 4));
    EXPECT_EQ(list, "14,41,4,1,");
    EXPECT_TRUE(active_segments_remove(list, 1));  // not the "1" inside 14 or 41
    EXPECT_EQ(list, "14,41,4,");
    EXPECT_FALSE(active_segments_remove(list, 40));
    EXPECT_EQ(active_segments_smallest(list), 4);
    EXPECT_EQ(active_segments_smallest(""), std::nullopt);
}

TEST(HttpStateFile, SixteenBigEndianBytes) {
    const std::string bytes = encode_state_file(0x0102030405060708, 0x1122334455667788);
    EXPECT_EQ(bytes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"
                                 "\x11\x22\x33\x44\x55\x66\x77\x88",
                                 16));
    const auto back = decode_state_file(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->file_size, 0x0102030405060708);
    EXPECT_EQ(back->resume_offset, 0x1122334455667788);
    EXPECT_FALSE(decode_state_file(""));
    EXPECT_FALSE(decode_state_file(std::string(16, '\xff')));  // beyond signed 64 bits
}

TEST(HttpNumberedName, NumberGoesBeforeTheFileNamesLastDot) {
    struct Case {
        const char* name;
        int n;
        const char* numbered;
    };
    const Case cases[] = {
        {"a.mp4", 1, "a（1）.mp4"},
        {"a.mp4", 2, "a（2）.mp4"},
        {"archive.tar.gz", 3, "archive.tar（3）.gz"},
        {"README", 1, "README（1）"},
        {".hidden", 1, ".hidden（1）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numbered_file_name(c.name, c.n), c.numbered) << c.name;
    }
}

// A numbered name never passes the 255-byte limit: the stem is cut between whole characters
// and the extension kept.
TEST(HttpNumberedName, LongNamesAreShortenedToFit) {
    std::string cjk;
    for (int i = 0; i < 80; ++i) cjk += "文";
    struct Case {
        const char* label;
        std::string name;
        int n;
        std::string numbered;
    };
    const Case cases[] = {
        {"200 bytes", std::string(196, 'a') + ".mp4", 1, std::string(196, 'a') + "（1）.mp4"},
        {"239 bytes", std::string(235, 'b') + ".mp4", 1, std::string(235, 'b') + "（1）.mp4"},
        {"255 bytes", std::string(251, 'c') + ".mp4", 1, std::string(244, 'c') + "（1）.mp4"},
        {"255 bytes, two digits", std::string(251, 'c') + ".mp4", 12,
         std::string(243, 'c') + "（12）.mp4"},
        {"255 bytes, no extension", std::string(255, 'd'), 1, std::string(248, 'd') + "（1）"},
        // 240 + 4 + 7 = 251 bytes: fits as it is.
        {"80 CJK characters", cjk + ".mp4", 1, cjk + "（1）.mp4"},
        // 252 bytes of stem: 244 bytes of room cut inside the 82nd character, so 81 stay.
        {"84 CJK characters", cjk + "文文文文" + ".mp4", 1,
         cjk + "文" + "（1）.mp4"},
        // An extension with no room for the number beside it is shortened with the rest.
        {"long extension", "a." + std::string(253, 'e'), 1, "a." + std::string(246, 'e') + "（1）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string numbered = numbered_file_name(c.name, c.n);
        EXPECT_EQ(numbered, c.numbered);
        EXPECT_LE(numbered.size(), kMaxFileName);
    }
}

TEST(HttpPaths, PartAndStateFilesBesideTheTarget) {
    EXPECT_EQ(http_folder("/tmp/x"), "/tmp/x/");
    EXPECT_EQ(http_folder("/tmp/x/"), "/tmp/x/");
    EXPECT_EQ(http_part_path("/d/", "a.mp4"), "/d/a.mp4.tarvik");
    EXPECT_EQ(http_state_path("/d/", "a.mp4"), "/d/a.mp4.tarvikcfg");
}

}  // namespace
}  // namespace zemlo::download
