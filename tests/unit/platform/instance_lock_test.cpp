// The run-directory lock: who is the first instance, per directory, and for how long.
#include "platform/os/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/process_spawn.h"
#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

using Role = InstanceLock::Role;

TEST(InstanceLock, OnlyTheFirstOfOneRunDirectoryIsFirstUntilItEnds) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    {
        InstanceLock first = InstanceLock::acquire(dir / "a");
        ASSERT_EQ(first.role(), Role::kFirst);
        first.end_decision();
        EXPECT_EQ(InstanceLock::acquire(dir / "a").role(), Role::kLater);
        // A copy in another folder is a first instance of its own.
        InstanceLock other = InstanceLock::acquire(dir / "b");
        EXPECT_EQ(other.role(), Role::kFirst);
    }
    // Ending the first instance frees its directory (nothing to clean up).
    InstanceLock again = InstanceLock::acquire(dir / "a");
    EXPECT_EQ(again.role(), Role::kFirst);
    // So does giving the lock up while the process still runs.
    again.release();
    EXPECT_EQ(InstanceLock::acquire(dir / "a").role(), Role::kFirst);
}

TEST(InstanceLock, AStartWaitsWhileTheFirstInstanceIsStillDeciding) {
    test::TempDir dir;
    InstanceLock first = InstanceLock::acquire(dir.path());
    ASSERT_EQ(first.role(), Role::kFirst);

    std::atomic<bool> decided = false;
    Role second_role = Role::kUndecided;
    std::thread second([&] {
        second_role = InstanceLock::acquire(dir.path()).role();
        decided = true;
    });
    // Never a fixed wait as the assertion: the second start must not have decided at any
    // moment before end_decision.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(decided);
    first.end_decision();
    second.join();
    EXPECT_EQ(second_role, Role::kLater);
}

TEST(InstanceLock, AProgramStartedByTheFirstInstanceDoesNotKeepTheLock) {
    test::TempDir dir;
    std::optional<pid_t> child;
    {
        InstanceLock first = InstanceLock::acquire(dir.path());
        ASSERT_EQ(first.role(), Role::kFirst);
        first.end_decision();
        child = start_program("/bin/sleep", {"30"});
        ASSERT_TRUE(child);
    }
    // The player or the registration program may outlive Zemlo; the next start is first.
    EXPECT_EQ(InstanceLock::acquire(dir.path()).role(), Role::kFirst);
    ::kill(*child, SIGKILL);
    wait_for_exit(*child);
}

TEST(InstanceLock, AMissingRunDirectoryDecidesNothing) {
    test::TempDir dir;
    EXPECT_EQ(InstanceLock::acquire(dir / "missing").role(), Role::kUndecided);
}

}  // namespace
}  // namespace zemlo::os
