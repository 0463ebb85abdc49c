/*
 * Takes a thread pool through creation, posting, stopping, a second creation and destruction.
 * Items run on the pool's threads, so the tests synchronise through a gate, a condition variable,
 * a promise or a waiting stop before they read exact results; none of them relies on sleeping.
 * Where the timing is left open, as on destruction, only a bound is checked.
 */
#include "download/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace zemlo::download {
namespace {

// A gate that work items wait at until the test opens it.
class Gate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts arrivals and is never lowered, so wait_for_waiters also sees items that have
        // already passed the gate.
        ++waiting_;
        // Both kinds of waiter share this condition variable, so notify_all is needed: notify_one
        // could wake a blocked item instead of the test.
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void wait_for_waiters(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The gate stays open for good; a later wait() returns without blocking.
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(WorkerPool, CreateStartsEveryThreadBeforeReturning) {
    WorkerPool pool;
    // A plain int is enough only as long as create() calls the function on the calling thread.
    int pumped = 0;
    EXPECT_TRUE(pool.create(55, [&] { ++pumped; }));
    EXPECT_EQ(pool.state(), WorkerPool::State::Running);
    EXPECT_EQ(pool.threads_running(), 55);
    EXPECT_GE(pumped, 55);         // after each creation, and after the waits
    EXPECT_FALSE(pool.create(3));  // a running pool is not created again
    EXPECT_EQ(pool.threads_running(), 55);
}

TEST(WorkerPool, FewerThanOneThreadCountsAsOne) {
    WorkerPool pool;
    EXPECT_TRUE(pool.create(0));
    EXPECT_EQ(pool.threads_running(), 1);
}

TEST(WorkerPool, ItemsRunInPostingOrderWithTheirArguments) {
    WorkerPool pool;
    // One thread makes the order of entries in seen equal the order of running; with more, two
    // items could swap before taking the mutex.
    ASSERT_TRUE(pool.create(1));
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.post(
            [&](std::int32_t a, std::int32_t b) {
                std::lock_guard<std::mutex> lock(mutex);
                seen.emplace_back(a, b);
                done.notify_all();
            },
            i, -i));
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The lock is held again once this returns, so seen can be read below.
    done.wait(lock, [&] { return seen.size() == 20; });
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], std::make_pair(i, -i));
}

TEST(WorkerPool, PostIsRefusedWithoutARunningPoolOrAFunction) {
    WorkerPool pool;
    bool ran = false;
    EXPECT_FALSE(pool.post([&](std::int32_t, std::int32_t) { ran = true; }, 0, 0));
    ASSERT_TRUE(pool.create(2));
    EXPECT_FALSE(pool.post({}, 0, 0));
    // The empty function was turned away at posting, not queued and skipped later.
    EXPECT_EQ(pool.items_queued(), 0);
    pool.stop(WorkerPool::StopMode::Wait);
    EXPECT_FALSE(pool.post([&](std::int32_t, std::int32_t) { ran = true; }, 0, 0));
    EXPECT_FALSE(ran);
}

TEST(WorkerPool, CountersAndStopDropQueuedItems) {
    WorkerPool pool;
    ASSERT_TRUE(pool.create(2));
    Gate gate;
    std::atomic<int> ran{0};
    auto blocked = [&](std::int32_t, std::int32_t) {
        gate.wait();
        ++ran;
    };
    ASSERT_TRUE(pool.post(blocked, 0, 0));
    ASSERT_TRUE(pool.post(blocked, 0, 0));
    // Both threads must be inside an item before more are posted; otherwise the busy and queued
    // counts below would depend on timing.
    gate.wait_for_waiters(2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.post(blocked, 0, 0));
    EXPECT_EQ(pool.threads_busy(), 2);
    EXPECT_EQ(pool.items_queued(), 3);

    // Return does not wait for the two blocked items, so the state is still Stopping. The gate has
    // to open before the Wait stop, which would otherwise wait for items that cannot finish.
    pool.stop(WorkerPool::StopMode::Return);
    EXPECT_EQ(pool.state(), WorkerPool::State::Stopping);
    gate.open();
    pool.stop(WorkerPool::StopMode::Wait);
    EXPECT_EQ(pool.state(), WorkerPool::State::Idle);
    EXPECT_EQ(ran.load(), 2);  // the three queued behind the stop never ran
    EXPECT_EQ(pool.threads_running(), 0);
    EXPECT_EQ(pool.threads_busy(), 0);
    EXPECT_EQ(pool.items_queued(), 0);

    // A stopped pool can be created again.
    ASSERT_TRUE(pool.create(1));
    std::promise<void> done;
    EXPECT_TRUE(pool.post([&](std::int32_t, std::int32_t) { done.set_value(); }, 0, 0));
    // Waiting for the item first matters, because a stop drops what is still queued.
    done.get_future().wait();
    pool.stop(WorkerPool::StopMode::Wait);
    EXPECT_EQ(pool.state(), WorkerPool::State::Idle);
}

TEST(WorkerPool, DestroyingARunningPoolEndsItsThreads) {
    // Declared outside the block so that it outlives the pool, whose items may still count while
    // it is being destroyed.
    std::atomic<int> ran{0};
    {
        WorkerPool pool;
        ASSERT_TRUE(pool.create(4));
        for (int i = 0; i < 8; ++i) pool.post([&](std::int32_t, std::int32_t) { ++ran; }, 0, 0);
    }
    // Items still queued at destruction may be dropped, so any count up to 8 is accepted.
    EXPECT_LE(ran.load(), 8);
}

}  // namespace
}  // namespace zemlo::download
