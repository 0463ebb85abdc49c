#include "platform/os/desktop_entry.h"

#include <gtest/gtest.h>

namespace zemlo::os {
namespace {

// A program path written as an Exec value and read back the way a desktop-entry reader
// does (string escapes first, then the Exec quoting) gives the same bytes.
TEST(DesktopEntry, ExecRoundTripKeepsEveryPath) {
    const char* paths[] = {
        "/opt/zemlo/Zemlo",
        "/home/u/my apps/Zemlo",
        "/home/u/下载 目录/Zemlo",
        "/home/u/say \"hi\"/Zemlo",
        "/home/u/it's/Zemlo",
        "/home/u/$HOME/`id`/Zemlo",
        "/home/u/back\\slash/Zemlo",
        "/home/u/100%/Zemlo",
        "/home/u/a;b&c|d<e>f~g*h?i#j(k)/Zemlo",
        "/home/u/tab\there/Zemlo",
        "/home/u/line\nbreak/Zemlo",
    };
    for (const char* path : paths) {
        const std::string stored = escape_string_value(quote_exec_argument(path) + " %u");
        EXPECT_EQ(stored.find('\n'), std::string::npos) << stored;
        const auto args = split_exec(unescape_string_value(stored));
        ASSERT_TRUE(args.has_value()) << stored;
        EXPECT_EQ(*args, (std::vector<std::string>{path, "%u"})) << stored;
    }
}

TEST(DesktopEntry, QuotesOnlyWhatNeedsQuoting) {
    struct Case {
        const char* argument;
        const char* exec;    // after quote_exec_argument
        const char* stored;  // after escape_string_value as well
    };
    const Case cases[] = {
        // Left bare, so openers that split at blanks without removing quotes still work.
        {"/opt/中文/Zemlo", "/opt/中文/Zemlo", "/opt/中文/Zemlo"},
        {"/a b/Zemlo", "\"/a b/Zemlo\"", "\"/a b/Zemlo\""},
        {"/a$b", "\"/a\\$b\"", "\"/a\\\\$b\""},
        // A literal backslash in a quoted argument takes four backslashes in the file.
        {"/a\\b", "\"/a\\\\b\"", "\"/a\\\\\\\\b\""},
        {"/100%", "/100%%", "/100%%"},
        {"", "\"\"", "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_exec_argument(c.argument), c.exec) << c.argument;
        EXPECT_EQ(escape_string_value(c.exec), c.stored) << c.argument;
    }
}

TEST(DesktopEntry, SplitsForeignExecValues) {
    EXPECT_EQ(*split_exec("firefox %u"), (std::vector<std::string>{"firefox", "%u"}));
    EXPECT_EQ(*split_exec("  \"/a b\"  --x=\"1 2\" "),
              (std::vector<std::string>{"/a b", "--x=1 2"}));
    EXPECT_EQ(*split_exec("\"\" %u"), (std::vector<std::string>{"", "%u"}));
    EXPECT_FALSE(split_exec("\"/a b %u").has_value());
    EXPECT_EQ(unescape_string_value("\\sx\\ty\\\\z\\$"), " x\ty\\z\\$");
}

TEST(DesktopEntry, ReadsTheFirstGroupOfThatNameOnly) {
    const std::string text =
        "# comment\n"
        "[Desktop Action x]\n"
        "Exec=wrong\n"
        "[Desktop Entry]\r\n"
        "Name=Zemlo\r\n"
        "Exec[de]=localised\n"
        "Exec = \"/a b\" %u \r\n"
        "Exec=second\n"
        "[Desktop Entry]\n"
        "Hidden=true\n";
    EXPECT_EQ(key_file_value(text, "Desktop Entry", "Exec"), "\"/a b\" %u");
    EXPECT_EQ(key_file_value(text, "Desktop Entry", "Hidden"), std::nullopt);
    EXPECT_EQ(key_file_value(text, "Desktop Action x", "Exec"), "wrong");
    EXPECT_EQ(key_file_value(text, "Missing", "Exec"), std::nullopt);
}

}  // namespace
}  // namespace zemlo::os
