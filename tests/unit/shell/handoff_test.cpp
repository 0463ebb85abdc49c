/*
 * Exercises a one-value mailbox kept in an ini file: hand_over() stores a command line, take()
 * reads and empties it, and HandoffPoller keeps taking and passes what it finds to a callback. A
 * writer that finds the slot full waits for a taker up to its time limit, then overwrites, so
 * these tests depend on real sleeps, threads and forked processes. The last two cover joining
 * arguments into one line and naming a missing companion program.
 */
#include "shell/handoff.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "shell/companions.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;

struct HandoffTest : ::testing::Test {
    test::TempDir dir;
    // Built from dir, so dir has to be declared first.
    HandoffSlot slot{os::IniFile(dir / "config")};
};

TEST_F(HandoffTest, ClearOnFirstRunCreatesTheSlot) {
    slot.clear();
    EXPECT_EQ(test::read_file(dir / "config"), "[conn]\ndata=\n");
}

TEST_F(HandoffTest, EmptyCommandLineIsHandedOverAsStart) {
    // take() answers "" for an empty slot, so an empty command line needs a word of its own.
    ASSERT_TRUE(slot.hand_over(""));
    EXPECT_EQ(slot.take(), "start");
    EXPECT_EQ(slot.take(), "");
}

TEST_F(HandoffTest, SecondHandOverWaitsForThePendingOneToBeTaken) {
    ASSERT_TRUE(slot.hand_over("first"));
    std::thread taker([&] {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(slot.take(), "first");
    });
    // Overwriting at once would give the taker "second" and leave nothing for the last take().
    ASSERT_TRUE(slot.hand_over("second", 3000ms));
    taker.join();
    EXPECT_EQ(slot.take(), "second");
}

TEST_F(HandoffTest, PendingValueIsReplacedWhenNobodyTakesIt) {
    ASSERT_TRUE(slot.hand_over("first"));
    ASSERT_TRUE(slot.hand_over("second", 200ms));
    EXPECT_EQ(slot.take(), "second");
}

TEST_F(HandoffTest, PollerReceivesEveryCommandLineFromConcurrentProcesses) {
    // The children are forked while this process has a single thread (a child forked beside
    // a running thread may inherit a lock that thread held) and wait at a gate until the
    // poller runs.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's inherited write end must go too, or its own read() would never see end
            // of file.
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            HandoffSlot mine(os::IniFile(dir / "config"));
            // _exit keeps the child from returning into the test runner; its status carries
            // hand_over's result.
            _exit(mine.hand_over("Zemlo magnet:?xt=" + std::to_string(i), 5000ms) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    std::mutex mutex;
    std::multiset<std::string> received;
    HandoffPoller poller(
        slot,
        [&](const std::string& v) {
            std::lock_guard lock(mutex);
            received.insert(v);
        },
        20ms);
    poller.start();
    close(gate[1]);  // opens the gate: every child hands over at once
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // A child's success means its value was stored, not yet delivered, so allow up to 100 × 20 ms.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(mutex);
            if (received.size() == kProcesses) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    poller.stop();
    std::multiset<std::string> expected;
    for (int i = 0; i < kProcesses; ++i) expected.insert("Zemlo magnet:?xt=" + std::to_string(i));
    EXPECT_EQ(received, expected);
}

TEST_F(HandoffTest, PollerStopsPromptly) {
    // With a 10 s interval, stopping within 5 s shows that stop() does not sit out the wait.
    HandoffPoller poller(
        slot, [](const std::string&) {}, 10s);
    poller.start();
    const auto begin = std::chrono::steady_clock::now();
    poller.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

TEST(CommandLine, JoinsArgumentsQuotingWhereNeeded) {
    const char* argv[] = {"/opt/zemlo/Zemlo", "magnet:?xt=urn:btih:ab&dn=a b", "", "say \"hi\""};
    EXPECT_EQ(join_command_line(4, argv),
              "/opt/zemlo/Zemlo \"magnet:?xt=urn:btih:ab&dn=a b\" \"\" \"say \\\"hi\\\"\"");
    EXPECT_EQ(join_command_line(1, argv), "/opt/zemlo/Zemlo");
}

TEST(Companions, FirstMissingProgramIsNamed) {
    test::TempDir dir;
    // With both absent linkward is named, so it is checked before player; empty files are enough
    // to count as present.
    EXPECT_EQ(missing_companion_message(dir.path()), "linkward丢失，请重装进行修复！");
    test::write_file(dir / "player", "");
    EXPECT_EQ(missing_companion_message(dir.path()), "linkward丢失，请重装进行修复！");
    test::write_file(dir / "linkward", "");
    EXPECT_EQ(missing_companion_message(dir.path()), std::nullopt);
    std::filesystem::remove(dir / "player");
    EXPECT_EQ(missing_companion_message(dir.path()), "player丢失，请重装进行修复！");
}

}  // namespace
}  // namespace zemlo
