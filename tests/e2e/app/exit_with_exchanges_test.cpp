// Ends the real Zemlo while its page's AJAX exchange and its update check are answered by a
// service that trickles forever: the exit must end both exchanges, and the instance lock must
// stay held until the process is gone, so that no later start runs beside it on the same
// folder and browser profile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os/instance_lock.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/trickling_service.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::ProgramRun;

// True when the instance lock of `run` could be taken now (it is given back at once).
bool lock_is_free(const std::filesystem::path& run) {
    const int fd = ::open((run / os::InstanceLock::kFileName).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // drops the lock with the descriptor
    return free;
}

TEST(ExitWithExchanges, AnExchangeInFlightNeitherHoldsTheExitNorOutlivesTheLock) {
    test::TempDir dir;
    const auto run = test::install_program(dir / "a", ZEMLO_PROGRAM);
    // The service's start page asks for a signed request at once.
    const std::string page =
        "<!doctype html><html><body><script>"
        "window.zemloQuery({request: 'zmlo://ajax/t1||/api/slow||null||user_id=1'});"
        "</script></body></html>";
    test::TricklingService service({"/api/slow", "//client/check_update"}, page);
    test::write_file(run / "installation", "[service]\nbase_url=" + service.base_url() + "\n");

    std::vector<std::string> env = test::web_engine_env();
    env.push_back("QT_LOGGING_RULES=zemlo.exit.info=true");
    ProgramRun first(run / "Zemlo", {}, dir / "first.err", env);
    // The update check and the page's request are both being answered.
    ASSERT_TRUE(ProgramRun::wait_until([&] { return service.started() >= 2; }, 90s))
        << first.stderr_text();
    ASSERT_FALSE(first.wait_exit(0ms)) << first.stderr_text();

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    bool free_while_running = false;
    ProgramRun::wait_until(
        [&] {
            if (first.wait_exit(0ms)) return true;
            // The kernel drops the lock as the process ends, a moment before it is reported
            // ended: a free lock counts only when the process goes on living after it.
            if (lock_is_free(run) && !first.wait_exit(2s)) free_while_running = true;
            return false;
        },
        60s);
    ASSERT_TRUE(first.wait_exit(0ms)) << "the exit waited for the trickling answers\n"
                                      << first.stderr_text();
    EXPECT_EQ(first.wait_exit(0ms), 0);
    EXPECT_FALSE(free_while_running) << "the lock was given up before the process ended";
    EXPECT_TRUE(first.stderr_text().find("exit: ending the web exchanges") != std::string::npos)
        << first.stderr_text();

    // The next start is a first instance.
    ProgramRun next(run / "Zemlo", {}, dir / "next.err", env);
    EXPECT_FALSE(next.wait_exit(3s)) << next.stderr_text();
}

}  // namespace
}  // namespace zemlo
