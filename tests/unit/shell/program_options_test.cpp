// Which arguments are the command line's own options, and what they print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/program_options.h"

namespace zemlo {
namespace {

// Builds an argv with the program name in front, so {"-V"} becomes a count of 2. The pointers
// refer to the strings in args, which live until this function returns.
ProgramOption option_of(std::vector<std::string> args) {
    std::vector<const char*> argv = {"Zemlo"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return program_option(static_cast<int>(argv.size()), argv.data());
}

TEST(ProgramOptions, OnlyTheExactOptionsAreAnswered) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        ProgramOption expected;
    };
    // Arguments are compared whole, so --help inside a link does not count. The scan passes over
    // anything it does not know, which is how -h is found after a link, and stops at the first
    // match. Case matters: -V is an option, -v is not.
    const std::vector<Case> cases = {
        {"nothing", {}, ProgramOption::kRun},
        {"a magnet link", {"magnet:?xt=urn:btih:00&dn=--help"}, ProgramOption::kRun},
        {"--help", {"--help"}, ProgramOption::kHelp},
        {"-h after a link", {"magnet:?xt=urn:btih:00", "-h"}, ProgramOption::kHelp},
        {"--version", {"--version"}, ProgramOption::kVersion},
        {"-V", {"-V"}, ProgramOption::kVersion},
        {"the first decides", {"--version", "--help"}, ProgramOption::kVersion},
        {"a longer word", {"--helpful", "--versions", "-v"}, ProgramOption::kRun},
        {"Qt's own option", {"-platform", "offscreen"}, ProgramOption::kRun},
    };
    for (const Case& c : cases) EXPECT_EQ(option_of(c.args), c.expected) << c.name;
}

TEST(ProgramOptions, TheTextsNameTheOptionsAndTheVersion) {
    const std::string help = help_text();
    EXPECT_NE(help.find("--help"), std::string::npos);
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    // ZEMLO_TEST_VERSION has to be a string literal, since it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(version_text(), "Zemlo " ZEMLO_TEST_VERSION "\n");
}

}  // namespace
}  // namespace zemlo
