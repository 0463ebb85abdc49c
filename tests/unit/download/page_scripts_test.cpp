/*
 * Checks the text of the page calls: first how one string is quoted as a script literal, then the
 * complete call that each builder puts together from arguments quoted the same way.
 */
#include "download/page_scripts.h"

#include <gtest/gtest.h>

namespace zemlo::download {
namespace {

TEST(JsStringLiteral, EscapesWhatCouldEndTheLiteral) {
    struct Case {
        const char* name;
        std::string value;
        std::string literal;
    };
    // The control case passes its length, 5, because a plain literal would end at the NUL. U+2026
    // shares its first two UTF-8 bytes, E2 80, with the two separators, so an escape that looked
    // at those bytes alone would fail here.
    const Case cases[] = {
        {"plain", "a.mp4", R"("a.mp4")"},
        {"chinese kept", "电影.mkv", R"("电影.mkv")"},
        {"double quote", R"(a"b)", R"("a\"b")"},
        {"backslash", R"(a\b)", R"("a\\b")"},
        {"quote after backslash", R"(\")", R"("\\\"")"},
        {"line feed and return", "a\nb\rc", R"("a\nb\rc")"},
        {"line separator", "a\u2028b", R"("a\u2028b")"},
        {"paragraph separator", "a\u2029b", R"("a\u2029b")"},
        {"other control", std::string("a\tb\0c", 5), R"("a\u0009b\u0000c")"},
        {"single quote kept", "it's", R"("it's")"},
        {"script end kept as text", "</script>", R"("</script>")"},
        {"similar three bytes kept", "\u2026", "\"\u2026\""},
    };
    for (const Case& c : cases) EXPECT_EQ(js_string_literal(c.value), c.literal) << c.name;
}

TEST(PageScripts, FiveCallsWithQuotedArguments) {
    EXPECT_EQ(add_list_script("17041358451", "a \"b\".mp4", "1.5KB", "1"),
              R"(download_home.add_list("17041358451","a \"b\".mp4","1.5KB","1"))");
    EXPECT_EQ(set_status_script("1", "2", "下载失败"),
              R"(download_home.set_status("1","2","下载失败"))");
    // The number is sent as a quoted string, like the other arguments.
    EXPECT_EQ(set_progress_script("1", 42), R"(download_home.set_progress("1","42"))");
    EXPECT_EQ(set_speed_script("1", "1.0M/S"), R"(download_home.set_speed("1","1.0M/S"))");
    EXPECT_EQ(remove_item_script("1"), R"(download_home.remove_item("1"))");
}

}  // namespace
}  // namespace zemlo::download
