#include "magnet/linkward_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "platform/os/process_spawn.h"

#include "support/temp_dir.h"

namespace zemlo::magnet {
namespace {

using test::TempDir;

// Processes running the program file `program`. Other tests may run programs named
// "linkward" at the same time; this counts only those of this one file.
int processes_of(const std::filesystem::path& program) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code link_error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
        count += !link_error && exe == program;
    }
    return count;
}

// A program named "linkward" (a copy of the shell) runs a script that leaves a mark just
// before it ends: the wait must not return before the mark is there.
TEST(LinkwardLaunch, WaitLastsUntilNoLinkwardRuns) {
    TempDir dir;
    std::filesystem::copy_file("/bin/sh", dir / "linkward");
    test::write_file(dir / "job", "sleep 0.3\necho done > '" + (dir / "mark").string() + "'\n");
    ASSERT_TRUE(run_elevated(dir / "linkward", (dir / "job").string()));
    int pauses = 0;
    wait_for_linkward([&](std::chrono::milliseconds period) {
        EXPECT_EQ(period, kLinkwardPollPeriod);
        ++pauses;
        std::this_thread::sleep_for(period);
        return true;
    });
    EXPECT_GT(pauses, 0);
    EXPECT_EQ(test::read_file(dir / "mark"), "done\n");
}

TEST(LinkwardLaunch, PauseGivingUpEndsTheWait) {
    TempDir dir;
    std::filesystem::copy_file("/bin/sh", dir / "linkward");
    const std::optional<pid_t> pid = os::start_program(dir / "linkward", {"-c", "sleep 30"});
    ASSERT_TRUE(pid.has_value());
    int pauses = 0;
    wait_for_linkward([&](std::chrono::milliseconds) { return ++pauses < 3; });
    EXPECT_EQ(pauses, 3);
    ::kill(*pid, SIGKILL);
    os::wait_for_exit(*pid);
}

// A `linkward` that never ends (here: stuck opening a FIFO, as on a FIFO planted at a list):
// the wait ends at the limit, and the stuck run is killed and reaped.
TEST(LinkwardLaunch, AStuckRunIsKilledAtTheTimeLimit) {
    TempDir dir;
    std::filesystem::copy_file("/bin/sh", dir / "linkward");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    test::write_file(dir / "job", "read line < '" + (dir / "fifo").string() + "'\n");
    LinkwardProgram program(dir / "linkward", std::chrono::milliseconds(300));
    int pauses = 0;
    const auto start = std::chrono::steady_clock::now();
    program.run((dir / "job").string(), [&](std::chrono::milliseconds period) {
        std::this_thread::sleep_for(period);
        return ++pauses < 400;  // 20 s: the time limit must end the wait long before
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(pauses, 400);
    EXPECT_EQ(processes_of(dir / "linkward"), 0);
}

TEST(LinkwardLaunch, AFinishedRunEndsTheWaitBeforeTheLimit) {
    TempDir dir;
    std::filesystem::copy_file("/bin/sh", dir / "linkward");
    test::write_file(dir / "job", "echo done > '" + (dir / "mark").string() + "'\n");
    LinkwardProgram program(dir / "linkward");
    program.run((dir / "job").string(), [&](std::chrono::milliseconds period) {
        std::this_thread::sleep_for(period);
        return true;
    });
    EXPECT_EQ(test::read_file(dir / "mark"), "done\n");
    EXPECT_EQ(processes_of(dir / "linkward"), 0);
}

TEST(LinkwardLaunch, MissingProgramIsNotStarted) {
    TempDir dir;
    EXPECT_FALSE(run_elevated(dir / "linkward", "get"));
}

}  // namespace
}  // namespace zemlo::magnet
