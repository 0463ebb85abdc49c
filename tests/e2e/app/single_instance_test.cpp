// Starts the real Zemlo several times and checks its own options (--help, --version, no
// display), the single-instance handoff between the processes, the run-directory rule and the
// orderly exit on termination signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include "platform/os/ini_file.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/silent_service.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::ProgramRun;

const std::vector<std::string> kShowHandoffs = {"QT_LOGGING_RULES=zemlo.handoff.info=true"};
const std::vector<std::string> kShowHandoffsAndExit = {
    "QT_LOGGING_RULES=zemlo.handoff.info=true\nzemlo.exit.info=true"};

// A run directory with a copy of the program under `name` and its companion programs.
std::filesystem::path install_copy(const test::TempDir& dir, const std::string& sub,
                                   const std::string& name) {
    return test::install_program(dir / sub, ZEMLO_PROGRAM, name);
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

// --help and --version print and end at once: without a display, and with Zemlo running (no
// hand-off then). Without a display and without --help, the first start says so in one line
// and ends with 1; a later start still hands its link over, since it needs no display.
TEST(CommandLine, HelpAndVersionAnswerAtOnceAndNoDisplayIsToldInOneLine) {
    test::TempDir dir;
    const auto run = install_copy(dir, "a", "Zemlo");
    const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY="};
    const auto ask = [&](const std::string& option, const std::vector<std::string>& env,
                         const std::string& name) {
        ProgramRun asked(run / "Zemlo", {option}, dir / (name + ".err"), env, dir / name);
        EXPECT_EQ(asked.wait_exit(10s), 0) << name << ": " << asked.stderr_text();
        return test::read_file(dir / name);
    };
    for (const auto& [name, env] : {std::pair{std::string("display"), kShowHandoffs},
                                    std::pair{std::string("none"), no_display}}) {
        SCOPED_TRACE(name);
        const std::string help = ask("--help", env, name + "-help");
        EXPECT_NE(help.find("--version"), std::string::npos) << help;
        EXPECT_EQ(ask("--version", env, name + "-version").rfind("Zemlo ", 0), 0u);
    }
    // Nothing was started: no state written.
    EXPECT_FALSE(std::filesystem::exists(run / "config"));

    ProgramRun headless(run / "Zemlo", {}, dir / "headless.err", no_display);
    EXPECT_EQ(headless.wait_exit(10s), 1);
    const std::string told = headless.stderr_text();
    EXPECT_EQ(told.rfind("Zemlo: ", 0), 0u) << told;
    EXPECT_EQ(told.find('\n'), told.size() - 1) << told;

    ProgramRun first(run / "Zemlo", {}, dir / "first.err", kShowHandoffs);
    ASSERT_TRUE(ProgramRun::wait_until([&] { return slot_ready(run); }, 20s))
        << first.stderr_text();
    EXPECT_EQ(ask("--version", kShowHandoffs, "running-version").rfind("Zemlo ", 0), 0u);
    ProgramRun later(run / "Zemlo", {"magnet:?xt=urn:btih:4567"}, dir / "later.err", no_display);
    EXPECT_EQ(later.wait_exit(10s), 0) << later.stderr_text();
    EXPECT_TRUE(first.wait_stderr("magnet:?xt=urn:btih:4567", 10s)) << first.stderr_text();
    // The --version start before it handed nothing over.
    EXPECT_EQ(first.stderr_text().find("--version"), std::string::npos) << first.stderr_text();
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

TEST(SingleInstance, TwoStartsAtTheSameMomentLeaveExactlyOneThatHasTheOthersLink) {
    // The race is decided differently from round to round; every round must come out right.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::TempDir dir;
        const auto run = install_copy(dir, "a", "Zemlo");
        const std::string link_a = "magnet:?xt=urn:btih:aaaa";
        const std::string link_b = "magnet:?xt=urn:btih:bbbb";
        ProgramRun a(run / "Zemlo", {link_a}, dir / "a.err", kShowHandoffs);
        ProgramRun b(run / "Zemlo", {link_b}, dir / "b.err", kShowHandoffs);

        ASSERT_TRUE(ProgramRun::wait_until([&] { return a.wait_exit(0ms) || b.wait_exit(0ms); },
                                           30s))
            << "one of the two must hand over and end";
        ProgramRun& ended = a.wait_exit(0ms) ? a : b;
        ProgramRun& stays = a.wait_exit(0ms) ? b : a;
        EXPECT_EQ(ended.wait_exit(0ms), 0) << ended.stderr_text();
        const std::string ended_link = &ended == &a ? link_a : link_b;
        EXPECT_TRUE(stays.wait_stderr("handoff: " + (run / "Zemlo").string() + " " + ended_link,
                                      20s))
            << stays.stderr_text();
        EXPECT_FALSE(stays.wait_exit(0ms)) << stays.stderr_text();
    }
}

TEST(SingleInstance, AnInstanceInAnotherFolderDoesNotCount) {
    test::TempDir dir;
    const auto run = install_copy(dir, "a", "Zemlo");
    const auto other = install_copy(dir, "b", "Zemlo");

    ProgramRun first(run / "Zemlo", {}, dir / "first.err");
    ASSERT_TRUE(ProgramRun::wait_until([&] { return slot_ready(run); }, 20s));
    ProgramRun elsewhere(other / "Zemlo", {}, dir / "elsewhere.err");
    ASSERT_TRUE(ProgramRun::wait_until([&] { return slot_ready(other); }, 20s))
        << elsewhere.stderr_text();
    EXPECT_FALSE(elsewhere.wait_exit(1s)) << "a Zemlo of another folder must not take this start";
    EXPECT_FALSE(first.wait_exit(0ms));
}

TEST(SingleInstance, TerminationSignalsRunTheExitOrder) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        test::TempDir dir;
        const auto run = install_copy(dir, "a", "Zemlo");
        ProgramRun first(run / "Zemlo", {}, dir / "first.err", kShowHandoffsAndExit);
        // Running: the handoff of a later start has been taken.
        ASSERT_TRUE(ProgramRun::wait_until([&] { return slot_ready(run); }, 20s));
        ProgramRun second(run / "Zemlo", {}, dir / "second.err");
        ASSERT_EQ(second.wait_exit(10s), 0);
        ASSERT_TRUE(first.wait_stderr("handoff: ", 20s)) << first.stderr_text();

        ASSERT_EQ(::kill(first.pid(), signal_number), 0);
        EXPECT_EQ(first.wait_exit(30s), 0) << first.stderr_text();
        const std::string log = first.stderr_text();
        const auto windows = log.find("exit: closing the windows");
        const auto engine = log.find("exit: shutting the second engine down");
        const auto done = log.find("exit: done");
        ASSERT_NE(windows, std::string::npos) << log;
        ASSERT_NE(engine, std::string::npos) << log;
        ASSERT_NE(done, std::string::npos) << log;
        EXPECT_LT(windows, engine);
        EXPECT_LT(engine, done);
        // The next start is a first instance again.
        ProgramRun next(run / "Zemlo", {}, dir / "next.err");
        EXPECT_FALSE(next.wait_exit(3s)) << next.stderr_text();
    }
}

TEST(SingleInstance, AnUnansweredUpdateCheckNeitherHoldsStartUpNorTheNextStart) {
    test::TempDir dir;
    const auto run = install_copy(dir, "a", "Zemlo");
    test::SilentService service;
    test::write_file(run / "installation", "[service]\nbase_url=" + service.base_url() + "\n");

    ProgramRun first(run / "Zemlo", {}, dir / "first.err", kShowHandoffsAndExit);
    ASSERT_TRUE(ProgramRun::wait_until([&] { return service.accepted() >= 1; }, 20s))
        << first.stderr_text();
    // Start-up went on past the check: the handoff poller takes a later start's command line
    // while the service still holds the request.
    ProgramRun second(run / "Zemlo", {}, dir / "second.err");
    ASSERT_EQ(second.wait_exit(10s), 0);
    ASSERT_TRUE(first.wait_stderr("handoff: ", 20s)) << first.stderr_text();
    // The main browser loads its page from the same service and waits on it as well.
    EXPECT_GE(service.open(), 1);

    // The exit order ends the check's exchange, so the check does not hold the exit; the
    // instance lock goes with the process, and the next start is a first instance.
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    ASSERT_TRUE(first.wait_stderr("exit: done", 20s)) << first.stderr_text();
    EXPECT_EQ(first.wait_exit(20s), 0);
    ProgramRun next(run / "Zemlo", {}, dir / "next.err");
    EXPECT_FALSE(next.wait_exit(3s)) << next.stderr_text();
}

}  // namespace
}  // namespace zemlo
