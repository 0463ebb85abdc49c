/*
 * Checks reading and writing of a small settings file through its exact bytes on disk as well as
 * through the values read back. Reads match names without regard to case and fall back to a
 * default, while writes replace or add one line and leave the other bytes alone. Values are UTF-8
 * for the caller but GB18030 in the file. take and write_if_empty use a key as a one-value
 * mailbox: one empties it, the other fills it only when nothing is waiting. The last test runs two
 * processes against one file.
 */
#include "platform/os/ini_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The members are initialised in this order, and each needs the one before it. The file itself
// does not exist until a test or the first write creates it.
struct IniFileTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path path = dir / "config";
    IniFile ini{path};
};

TEST_F(IniFileTest, ReadingRules) {
    // The second [down] repeats the name of [Down] in another case, so its retry_num stays hidden
    // behind the first section. The line "novalue" has no "=" and therefore does not count as a
    // key.
    write_file(path,
               "junk line\n"
               "[Down]\n"
               "  Max_Down_Num =  7 \t\n"
               "max_down_num=8\n"
               "empty=\n"
               "novalue\n"
               "[down]\n"
               "retry_num=9\n"
               "[play]\r\n"
               "speed=1.5\r\n"
               "[ spaced ]\n"
               "k=v=w\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"down", "max_down_num", "7"},  // case-insensitive, blanks trimmed, first key wins
        {"DOWN", "MAX_DOWN_NUM", "7"},
        {"down", "retry_num", "dflt"},  // only the first matching section is read
        {"down", "empty", ""},          // present but empty is not the default
        {"down", "novalue", "dflt"},
        {"play", "speed", "1.5"},  // CRLF lines
        {"spaced", "k", "v=w"},    // blanks inside brackets; value keeps later "="
        {"missing", "x", "dflt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.read(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
    }
}

TEST_F(IniFileTest, MissingFileGivesDefaultAndFirstWriteCreatesIt) {
    EXPECT_EQ(ini.read("conn", "data", "x"), "x");
    ASSERT_TRUE(ini.write("conn", "data", ""));
    EXPECT_EQ(read_file(path), "[conn]\ndata=\n");
    EXPECT_EQ(ini.read("conn", "data", "x"), "");
}

TEST_F(IniFileTest, ValuesAreStoredInGb18030AndReadBackAsUtf8) {
    ASSERT_TRUE(ini.write("down", "save_path", "/home/u/下载/"));
    // The two characters take two bytes each here, against three each in UTF-8.
    EXPECT_EQ(read_file(path), "[down]\nsave_path=/home/u/\xCF\xC2\xD4\xD8/\n");
    EXPECT_EQ(ini.read("down", "save_path", ""), "/home/u/下载/");
    // Characters GBK cannot hold survive too.
    ASSERT_TRUE(ini.write("down", "save_path", "/home/u/한국어 🎬/"));
    EXPECT_EQ(ini.read("down", "save_path", ""), "/home/u/한국어 🎬/");
}

TEST_F(IniFileTest, LongValueIsCutAtTheCapWithoutSplittingACharacter) {
    std::string value(IniFile::kMaxValueBytes - 1, 'a');
    value += "下载";  // the cap falls inside the first double-byte character
    ASSERT_TRUE(ini.write("s", "k", value));
    // The character that straddles the cap is dropped whole, so the result is one byte shorter
    // than the cap.
    EXPECT_EQ(ini.read("s", "k", ""), std::string(IniFile::kMaxValueBytes - 1, 'a'));
    ASSERT_TRUE(ini.write("s", "k", std::string(50000, 'b')));
    EXPECT_EQ(ini.read("s", "k", "").size(), IniFile::kMaxValueBytes);
}

TEST_F(IniFileTest, WritingChangesOnlyItsOwnLine) {
    const std::string before =
        "; comment\r\n[system]\r\nfloat_x=1\r\nFLOAT_X=2\r\n\r\n[down]\r\nengine=xl\r\n";
    write_file(path, before);
    // The section is found despite the different case and its header keeps its spelling. Only the
    // first of the two float_x lines changes, which is also the one that read returns.
    ASSERT_TRUE(ini.write("System", "float_x", "5"));
    // The new line goes before the blank line that ends the section and takes over the file's CRLF
    // endings.
    ASSERT_TRUE(ini.write("system", "show_float", "0"));  // appended after the last entry
    ASSERT_TRUE(ini.write("conn", "data", "a b"));        // new section at the end
    EXPECT_EQ(read_file(path),
              "; comment\r\n[system]\r\nfloat_x=5\r\nFLOAT_X=2\r\nshow_float=0\r\n\r\n"
              "[down]\r\nengine=xl\r\n[conn]\r\ndata=a b\r\n");
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddKeys) {
    // Each CR or LF becomes one space, so "\n" leaves one and "\r\n" two. "[down]" then stays
    // inside the value's line and opens no section.
    ASSERT_TRUE(ini.write("conn", "data", "magnet:?x\n[down]\r\nengine=evil"));
    EXPECT_EQ(ini.read("conn", "data", ""), "magnet:?x [down]  engine=evil");
    EXPECT_EQ(ini.read("down", "engine", "xl"), "xl");
}

TEST_F(IniFileTest, GarbageFileKeepsItsBytesAndStillWorks) {
    std::string garbage;
    // 131 is odd, so the bytes run through all 256 values, sixteen times over. Zero bytes, line
    // breaks and bytes that are not valid text are thus among them.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    garbage += "\n[down]\nretry_num=3\n";
    garbage += std::string(200000, 'x');  // a very long line without a break
    write_file(path, garbage);
    EXPECT_EQ(ini.read("down", "retry_num", "1"), "3");
    ASSERT_TRUE(ini.write("down", "retry_num", "4"));
    std::string expected = garbage;
    // 11 is the length of "retry_num=3"; the rest must come back byte for byte.
    expected.replace(expected.find("retry_num=3"), 11, "retry_num=4");
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(IniFileTest, UnwritableFileFailsAndReadsDefaults) {
    // A folder in the file's place makes opening fail even for root, whom permission bits would
    // not stop.
    std::filesystem::create_directory(path);  // "config" is a folder: neither readable nor writable
    EXPECT_EQ(ini.read("down", "engine", "xl"), "xl");
    EXPECT_FALSE(ini.write("down", "engine", "http"));
    EXPECT_EQ(ini.take("conn", "data"), "");
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(IniFileTest, TakeEmptiesTheKeyOnce) {
    EXPECT_EQ(ini.take("conn", "data"), "");
    ASSERT_TRUE(ini.write("conn", "data", "Zemlo magnet:?xt=1"));
    EXPECT_EQ(ini.take("conn", "data"), "Zemlo magnet:?xt=1");
    EXPECT_EQ(ini.take("conn", "data"), "");
    // The key stays in the file with an empty value, so the default is not used.
    EXPECT_EQ(ini.read("conn", "data", "x"), "");
}

TEST_F(IniFileTest, WriteIfEmptyKeepsAPendingValue) {
    EXPECT_TRUE(ini.write_if_empty("conn", "data", "first"));
    // False tells the caller that the earlier value is still waiting; once take has emptied the
    // key, the same call succeeds.
    EXPECT_FALSE(ini.write_if_empty("conn", "data", "second"));
    EXPECT_EQ(ini.take("conn", "data"), "first");
    EXPECT_TRUE(ini.write_if_empty("conn", "data", "second"));
}

// A write has to keep the other keys, so one based on a stale copy of the file would wipe out what
// the other process had just added. Reading, changing and storing must therefore exclude the other
// process as one step.
TEST_F(IniFileTest, TwoProcessesWritingDifferentKeysLoseNothing) {
    constexpr int kKeys = 150;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            IniFile mine(path);
            bool ok = true;
            for (int i = 0; i < kKeys; ++i) {
                // The write stands before "&& ok" so that it still runs after an earlier one has
                // failed.
                ok = mine.write(c == 0 ? "a" : "b", "k" + std::to_string(i), std::to_string(i)) &&
                     ok;
            }
            // Ends the child at once, so it neither returns into the test runner nor destroys its
            // copy of the fixture.
            _exit(ok ? 0 : 1);
        }
    }
    // Both children must have ended before the reads below, or keys not yet written would look
    // lost.
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const char* section : {"a", "b"}) {
        for (int i = 0; i < kKeys; ++i) {
            // "lost" can never equal a number, so a dropped key shows up as a mismatch.
            EXPECT_EQ(ini.read(section, "k" + std::to_string(i), "lost"), std::to_string(i))
                << section << i;
        }
    }
}

}  // namespace
}  // namespace zemlo::os
