#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"
#include "platform/os/run_directory.h"
#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

TEST(ProcessList, CountsByExecutableBaseNameCaseInsensitively) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename();
    std::string upper = self;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Other copies of this test program may run beside it.
    EXPECT_GE(count_processes_named(self), 1);
    EXPECT_GE(count_processes_named(upper), 1);
    EXPECT_EQ(count_processes_named(self + "x"), 0);
}

TEST(ProcessList, CountsStartedCopiesUntilTheyEnd) {
    test::TempDir dir;
    const auto copy = dir / "ZemloCountProbe";
    std::filesystem::copy_file("/bin/sleep", copy);
    auto a = start_program(copy, {"5"});
    auto b = start_program(copy, {"5"});
    ASSERT_TRUE(a && b);
    // posix_spawn returns once the child exists; its exec may still be under way.
    for (int i = 0; i < 200 && count_processes_named("zemlocountprobe") < 2; ++i) usleep(10000);
    EXPECT_EQ(count_processes_named("zemlocountprobe"), 2);
    kill(*a, SIGKILL);
    kill(*b, SIGKILL);
    wait_for_exit(*a);
    wait_for_exit(*b);
    EXPECT_EQ(count_processes_named("zemlocountprobe"), 0);
}

TEST(ProcessSpawn, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    test::TempDir dir;
    const auto out = dir / "out";
    const std::string tricky = "a b; echo pwned > " + (dir / "pwned").string();
    auto pid =
        start_program("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out.string()});
    ASSERT_TRUE(pid);
    EXPECT_EQ(wait_for_exit(*pid), 0);
    EXPECT_EQ(test::read_file(out), tricky);
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(start_program(dir / "missing", {}));
}

TEST(RunDirectory, IsTheFolderOfTheRunningExecutable) {
    EXPECT_EQ(run_directory(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace zemlo::os
