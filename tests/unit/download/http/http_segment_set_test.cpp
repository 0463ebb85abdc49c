// The written-segment set's rules and the cutting of runs: what a resume starts from, where a
// run must stop, the bytes and percent shown, and how long each run is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/http_run_plan.h"
#include "download/http_segment_set.h"
#include "download/http_task.h"

namespace zemlo::download {
namespace {

// "1" for a written segment, "0" for one that is not.
std::vector<bool> bits(const std::string& text) {
    // The position in the text is the segment number, so "0100" is four segments with only segment
    // 1 written.
    std::vector<bool> out;
    for (const char c : text) out.push_back(c == '1');
    return out;
}

TEST(HttpSegmentSet, GapsAndTheNextWrittenSegment) {
    struct Case {
        const char* set;
        std::int32_t from;
        std::int32_t first_unwritten;
        std::int32_t next_written;
    };
    // Both searches include the start itself: "1101" from 2 gives gap 2 and written segment 3.
    // With nothing to find they return the set's size, as "1111" from 0 has its gap at 4. A
    // negative start counts as 0, while a start of 9 past the end comes back unchanged as the gap
    // but as 4 for the next written segment.
    const Case cases[] = {
        {"", 0, 0, 0},     {"0000", 0, 0, 4}, {"1111", 0, 4, 0},
        {"1101", 0, 2, 0}, {"1101", 2, 2, 3}, {"0011", 1, 1, 2},
        {"0100", 2, 2, 4}, {"1111", 9, 9, 4}, {"0110", -3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " from " + std::to_string(c.from));
        const std::vector<bool> set = bits(c.set);
        EXPECT_EQ(http_first_unwritten(set, c.from), c.first_unwritten);
        EXPECT_EQ(http_next_written(set, static_cast<std::int32_t>(set.size()), c.from),
                  c.next_written);
    }
}

TEST(HttpSegmentSet, ARunStartsFromTheFirstGapAndTheSavedSet) {
    struct Case {
        const char* what;
        std::int32_t count;
        std::int32_t first_gap;
        const char* earlier;
        const char* start;
    };
    // Segments below the first gap are joined with the saved set's bits: gap 1 gives segment 0 and
    // "00101" adds 2 and 4, so "10101". A gap past the end is cut to the count.
    const Case cases[] = {
        {"nothing before", 5, 0, "", "00000"},
        {"the first gap only", 5, 2, "", "11000"},
        {"the saved set beyond the gap", 5, 1, "00101", "10101"},
        {"a set of another size adds nothing", 5, 1, "111", "10000"},
        {"a gap past the end", 3, 7, "", "111"},
        {"an empty file", 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(http_written_at_start(c.count, c.first_gap, bits(c.earlier)), bits(c.start));
    }
}

TEST(HttpSegmentSet, BytesAndPercentCountTheShortLastSegmentOnce) {
    const std::int64_t size = 3 * kHttpSegmentSize + 100;  // four segments, the last of 100 bytes
    EXPECT_EQ(http_last_segment_written(bits("0001"), 4), true);
    EXPECT_EQ(http_last_segment_written(bits("1110"), 4), false);
    EXPECT_EQ(http_last_segment_written(bits("111"), 4), false);  // the set is shorter
    // The count alone cannot tell whether the short segment is included, hence the flag: one
    // written segment is 100 bytes if it is the last.
    EXPECT_EQ(http_written_bytes(0, false, size), 0);
    EXPECT_EQ(http_written_bytes(1, true, size), 100);
    EXPECT_EQ(http_written_bytes(2, false, size), 2 * kHttpSegmentSize);
    EXPECT_EQ(http_written_bytes(4, true, size), size);
    EXPECT_EQ(http_written_percent(0, size), 0);
    EXPECT_EQ(http_written_percent(size / 2, size), 50);
    EXPECT_EQ(http_written_percent(size / 2 - 1, size), 49);  // rounded down
    EXPECT_EQ(http_written_percent(size, size), 99);  // 100 only once finished
    EXPECT_EQ(http_written_percent(1, 0), 0);
}

TEST(HttpRunPlan, TheFirstHandOutSharesEvenlyAndLaterRunsShrink) {
    // Shares round up so that five workers cover everything: 256 / 5 = 51.2 gives 52.
    EXPECT_EQ(http_first_share(256, 5, true), 52);
    EXPECT_EQ(http_first_share(255, 5, true), 51);
    EXPECT_EQ(http_first_share(3, 5, true), 1);
    EXPECT_EQ(http_first_share(256, 5, false), 0);
    EXPECT_EQ(http_first_share(0, 5, true), 0);

    struct Case {
        const char* what;
        std::int32_t asked, left, workers, gap, longest;
        bool single;
        std::int32_t length;
    };
    // With 0 asked, the length is left / (2 * workers), here 200 / 10 = 20. The minimum is applied
    // before the caps: 30 / 10 = 3 rises to kHttpMinRun, yet a longest run of 4 still wins. An
    // asked length skips the halving but not the gap, so 52 becomes 40.
    const Case cases[] = {
        {"half an even share", 0, 200, 5, 200, 1000, false, 20},
        {"not below the shortest run", 0, 30, 5, 30, 1000, false, kHttpMinRun},
        {"a short gap before a written segment", 0, 200, 5, 3, 1000, false, 3},
        {"the longest run", 0, 200, 5, 200, 10, false, 10},
        {"a length asked for", 52, 256, 5, 256, 1000, false, 52},
        {"a length asked for, up to the gap", 52, 256, 5, 40, 1000, false, 40},
        {"one segment per request", 52, 256, 5, 256, 1000, true, 1},
        {"the shortest run limited by the longest", 0, 30, 5, 30, 4, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(http_run_length(c.asked, c.left, c.workers, c.gap, c.longest, c.single),
                  c.length);
    }
}

}  // namespace
}  // namespace zemlo::download
