// Starts the real Zemlo twice and checks the single-instance handoff between the processes.
#include <gtest/gtest.h>

#include "platform/os/ini_file.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::ProgramRun;

const std::vector<std::string> kShowHandoffs = {"QT_LOGGING_RULES=zemlo.handoff.info=true"};

// A run directory with a copy of the program under `name` and its companion programs.
std::filesystem::path install_copy(const test::TempDir& dir, const std::string& sub,
                                   const std::string& name) {
    const auto run = dir / sub;
    std::filesystem::create_directories(run);
    std::filesystem::copy_file(ZEMLO_PROGRAM, run / name);
    for (const char* companion : {"linkward", "player"}) {
        test::write_file(run / companion, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(run / companion, std::filesystem::perms::owner_all);
    }
    return run;
}

// The first instance has cleared the slot once the file holds an empty conn/data.
bool slot_ready(const std::filesystem::path& run) {
    return os::IniFile(run / "config").read("conn", "data", "missing").empty();
}

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheRunningOne) {
    test::TempDir dir;
    const auto run = install_copy(dir, "a", "Zemlo");
    // Left over from a crashed run: dropped at start, never replayed.
    test::write_file(run / "config", "[conn]\ndata=Zemlo magnet:?xt=stale\n");

    ProgramRun first(run / "Zemlo", {}, dir / "first.err", kShowHandoffs);
    ASSERT_TRUE(ProgramRun::wait_until([&] { return slot_ready(run); }, 20s))
        << first.stderr_text();
    ASSERT_FALSE(first.wait_exit(500ms)) << first.stderr_text();

    ProgramRun second(run / "Zemlo", {"magnet:?xt=urn:btih:0123&dn=a b", "x"}, dir / "second.err");
    EXPECT_EQ(second.wait_exit(5s), 0) << second.stderr_text();
    const std::string expected =
        "handoff: " + (run / "Zemlo").string() + " \"magnet:?xt=urn:btih:0123&dn=a b\" x";
    EXPECT_TRUE(first.wait_stderr(expected, 5s)) << first.stderr_text();

    // Without arguments the second start only brings the window forward.
    ProgramRun third(run / "Zemlo", {}, dir / "third.err");
    EXPECT_EQ(third.wait_exit(5s), 0);
    EXPECT_TRUE(first.wait_stderr("handoff: " + (run / "Zemlo").string() + "\n", 5s))
        << first.stderr_text();
    EXPECT_EQ(first.stderr_text().find("stale"), std::string::npos);
    EXPECT_FALSE(first.wait_exit(0ms));
}

TEST(SingleInstance, CopyUnderAnotherNameIsNotCounted) {
    test::TempDir dir;
    const auto run = install_copy(dir, "a", "Zemlo");
    const auto other = install_copy(dir, "b", "ZemloCopy");

    ProgramRun first(run / "Zemlo", {}, dir / "first.err");
    ASSERT_TRUE(ProgramRun::wait_until([&] { return slot_ready(run); }, 20s));
    ProgramRun copy(other / "ZemloCopy", {}, dir / "copy.err");
    ASSERT_TRUE(ProgramRun::wait_until([&] { return slot_ready(other); }, 20s))
        << copy.stderr_text();
    EXPECT_FALSE(copy.wait_exit(1s)) << "a differently named copy must run as a first instance";
}

}  // namespace
}  // namespace zemlo
