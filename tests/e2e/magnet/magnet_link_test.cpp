// After `linkward set`, a magnet link opened with the desktop's openers reaches the running
// Zemlo: the opener starts Zemlo with the link, and that second start hands it over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os/ini_file.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::ProgramRun;

constexpr const char* kLink = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a";

struct MagnetLinkTest : ::testing::Test {
    test::TempDir dir;

    void SetUp() override {
        // Every program started here (linkward, the openers, Zemlo) finds the association in
        // the temporary home folder.
        std::filesystem::create_directories(dir / "home");
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("BROWSER");
    }

    std::filesystem::path install(const std::string& name) {
        const auto run = dir / name;
        std::filesystem::create_directories(run);
        std::filesystem::copy_file(ZEMLO_PROGRAM, run / "Zemlo");
        std::filesystem::copy_file(LINKWARD_PROGRAM, run / "linkward");
        test::write_file(run / "player", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(run / "player", std::filesystem::perms::owner_all);
        return run;
    }
};

TEST_F(MagnetLinkTest, OpenersHandTheLinkToTheRunningZemlo) {
    struct Case {
        const char* run_name;
        std::vector<std::string> opener;
    };
    // xdg-open's own opener splits Exec at blanks, so the quoted path goes through gio.
    const Case cases[] = {
        {"run", {"/usr/bin/xdg-open", kLink}},
        {"运行 目录", {"/usr/bin/gio", "open", kLink}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run_name);
        const auto run = install(c.run_name);
        ProgramRun set(run / "linkward", {"set"}, dir / "set.err");
        ASSERT_EQ(set.wait_exit(20s), 0) << set.stderr_text();

        ProgramRun zemlo(run / "Zemlo", {}, dir / "zemlo.err",
                         {"QT_LOGGING_RULES=zemlo.handoff.info=true"});
        // Start-up has asked linkward and found the association pointing at this program.
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] {
                return os::IniFile(run / "config").read("system", "is_union_magnet", "") == "1";
            },
            30s))
            << zemlo.stderr_text();
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] { return os::IniFile(run / "config").read("conn", "data", "missing").empty(); },
            30s));

        ProgramRun opener(c.opener.front(), {c.opener.begin() + 1, c.opener.end()},
                          dir / "opener.err");
        EXPECT_EQ(opener.wait_exit(30s), 0) << opener.stderr_text();
        EXPECT_TRUE(zemlo.wait_stderr(std::string(" ") + kLink + "\n", 30s)) << zemlo.stderr_text();
        EXPECT_NE(zemlo.stderr_text().find("handoff: "), std::string::npos);
        EXPECT_FALSE(zemlo.wait_exit(0ms));
    }
}

}  // namespace
}  // namespace zemlo
