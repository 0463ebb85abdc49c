/*
 * Runs regular expressions over subjects and reads back what was collected. One call to
 * run_pattern does the matching and stores the result; match_count, match_text and group_text then
 * read it, with indexes from 1. The call returns false when the pattern is rejected or the engine
 * hits a limit, and true with a count of 0 when there is simply no match. A new run replaces the
 * earlier results, so one Pattern can be used again and again.
 */
#include "bridge/pattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zemlo::bridge {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> all_matches(const Pattern& p) {
    std::vector<std::string> out;
    // Match numbers run from 1 up to and including match_count(); number 0 would give empty text.
    for (std::size_t i = 1; i <= p.match_count(); ++i) out.push_back(p.match_text(i));
    return out;
}

TEST(Pattern, FindsMatchesWithTheDefaultOptions) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string subject;
        std::vector<std::string> matches;
    };
    const std::string hash40 = "0123456789abcdefABCDEF0123456789abcdef01";
    // a* on baa matches nothing before b, then aa, then nothing at the end, which makes three
    // matches. The empty pattern gives three on 中文, two characters in six bytes, so the step after
    // an empty match is a character and not a byte. In the CRLF case $ holds before the CR and .+
    // stops there, so the CR is not part of the match.
    const std::vector<Case> cases = {
        {"case is ignored by default",
         "magnet:\\?xt=urn:btih:[a-zA-Z0-9]+",
         "see MAGNET:?XT=URN:BTIH:ABC123 now",
         {"MAGNET:?XT=URN:BTIH:ABC123"}},
        {"multi-line: $ at the end of any line (LF)",
         "([a-zA-Z0-9]{40})(\\..+)?$",
         "first line\n" + hash40 + "\nlast",
         {hash40}},
        {"multi-line: $ at the end of any line (CRLF)",
         "([a-zA-Z0-9]{40})(\\..+)?$",
         "first line\r\n" + hash40 + ".torrent\r\nlast",
         {hash40 + ".torrent"}},
        {"every match is collected", "[0-9]+", "a1b22c333", {"1", "22", "333"}},
        {"^ at every line start", "^x", "x\nx\r\nx", {"x", "x", "x"}},
        {"empty matches advance one character", "a*", "baa", {"", "aa", ""}},
        {"empty pattern matches between every character", "", "中文", {"", "", ""}},
        {"non-ASCII letters fold too", "ä+", "ÄäÄ", {"ÄäÄ"}},
        {"\\u escape as in ECMAScript", "\\u4e2d", "中", {"中"}},
        {"no match gives an empty collection", "z", "abc", {}},
        {"dot does not cross a line end", "a.b", "a\nb a\rb axb", {"axb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pattern p;
        ASSERT_TRUE(p.run_pattern(c.pattern, c.subject));
        EXPECT_THAT(all_matches(p), ElementsAreArray(c.matches));
    }
}

TEST(Pattern, OptionsChangeTheRun) {
    Pattern p;
    PatternOptions sensitive;
    sensitive.case_sensitive = true;
    ASSERT_TRUE(p.run_pattern("abc", "ABC abc", sensitive));
    EXPECT_THAT(all_matches(p), ElementsAreArray({"abc"}));

    PatternOptions single_line;
    single_line.multi_line = false;
    ASSERT_TRUE(p.run_pattern("^x$", "x\nx", single_line));
    EXPECT_EQ(p.match_count(), 0u);
    ASSERT_TRUE(p.run_pattern("x$", "x\n", single_line));
    EXPECT_EQ(p.match_count(), 0u) << "$ without multi-line matches only at the very end";

    PatternOptions first_only;
    first_only.all_matches = false;
    ASSERT_TRUE(p.run_pattern("[0-9]+", "a1b22", first_only));
    EXPECT_THAT(all_matches(p), ElementsAreArray({"1"}));
}

TEST(Pattern, GroupsAndOutOfRangeReads) {
    Pattern p;
    // The x group is optional and takes no part here. Its text is empty, the same answer as for
    // group 4, group 0 or a match number outside 1 to 2.
    ASSERT_TRUE(p.run_pattern("(a)(x)?(b)", "ab ab"));
    ASSERT_EQ(p.match_count(), 2u);
    EXPECT_EQ(p.group_text(1, 1), "a");
    EXPECT_EQ(p.group_text(1, 2), "") << "a group that took no part";
    EXPECT_EQ(p.group_text(2, 3), "b");
    EXPECT_EQ(p.group_text(1, 4), "");
    EXPECT_EQ(p.group_text(1, 0), "");
    EXPECT_EQ(p.group_text(3, 1), "");
    EXPECT_EQ(p.group_text(0, 1), "");
    EXPECT_EQ(p.match_text(0), "");
    EXPECT_EQ(p.match_text(3), "");
}

TEST(Pattern, RejectedPatternsAndHostileSubjectsGiveNoMatches) {
    Pattern p;
    ASSERT_TRUE(p.run_pattern("a", "aaa"));
    EXPECT_EQ(p.match_count(), 3u);
    EXPECT_FALSE(p.run_pattern("(unclosed", "(unclosed"));
    EXPECT_EQ(p.match_count(), 0u) << "an earlier run's matches are gone";
    EXPECT_EQ(p.match_text(1), "");

    // Exponential backtracking: the engine's limits end the run instead of the program.
    EXPECT_FALSE(p.run_pattern("^(a+)+$", std::string(40, 'a') + "!"));
    // Forty letters can be split into runs in 2^39 ways, and the ! defeats every one of them.
    EXPECT_EQ(p.match_count(), 0u);

    // Bytes that are not UTF-8 read as "?"; a NUL is a character like any other.
    const std::string bytes = std::string("x\xff\xfe\0x\xc3", 6);
    // The six bytes read as x, ?, ?, NUL, x, ?. The lone \xc3 at the end is replaced too, and the
    // run below finds it there.
    ASSERT_TRUE(p.run_pattern("x(.+)x", bytes));
    ASSERT_EQ(p.match_count(), 1u);
    EXPECT_EQ(p.group_text(1, 1), std::string("??\0", 3));
    ASSERT_TRUE(p.run_pattern("\\?$", bytes));
    EXPECT_EQ(p.match_count(), 1u);
    EXPECT_FALSE(p.run_pattern("\xff", "x")) << "a pattern that is not UTF-8 is rejected";
}

TEST(Pattern, LongSubjectsAreMatchedWhole) {
    const std::string big =
        std::string(4 << 20, 'q') + "\nzmlo://play/" + std::string(1 << 20, '0');
    Pattern p;
    // The match starts on the second line, after 4 MiB of q, and its last group takes the full 1
    // MiB of zeros.
    ASSERT_TRUE(p.run_pattern("^(zmlo://)([a-zA-Z0-9_]+)/(.*)$", big));
    ASSERT_EQ(p.match_count(), 1u);
    EXPECT_EQ(p.group_text(1, 3).size(), 1u << 20);

    // Deeper than the compiled code's stack: matched again without it, not "no match".
    const std::string deep = std::string(100000, 'a') + "c";
    ASSERT_TRUE(p.run_pattern("(a|b)*c", deep));
    ASSERT_EQ(p.match_count(), 1u);
    EXPECT_EQ(p.match_text(1), deep);
    // A repeated group keeps its last round, here the final a before c.
    EXPECT_EQ(p.group_text(1, 1), "a");
    // The retry keeps the heap limit: far deeper still ends the run as a failure.
    EXPECT_FALSE(p.run_pattern("(a|b)*c", std::string(4 << 20, 'a') + "c"));
}

}  // namespace
}  // namespace zemlo::bridge
