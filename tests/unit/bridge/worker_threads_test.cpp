// The worker threads: the cap on threads with the queue behind it, threads the system cannot
// create, and the stop.
#include "bridge/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "failing_launcher.h"

namespace zemlo::bridge {
namespace {

using test::failing_after;

using namespace std::chrono_literals;

// Work that blocks until opened, and counts how many pieces run at once.
class Gate {
  public:
    // The returned work refers to this Gate, so the Gate must outlive the pool that runs it; the
    // tests declare the gate before the workers for that reason.
    std::function<void()> work(int id) {
        return [this, id] {
            std::unique_lock<std::mutex> lock(mutex_);
            // Counts this piece first, then updates the peak, so the peak includes it.
            most_ = std::max(most_, ++running_);
            changed_.notify_all();
            // Waiting releases the mutex, which lets other pieces enter and be counted while this
            // one blocks. Once the gate is open the wait falls through.
            changed_.wait(lock, [this] { return open_; });
            --running_;
            // Ids are noted as pieces finish, so this is the order of completion.
            order_.push_back(id);
            changed_.notify_all();
        };
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (at most a minute) until `count` pieces run at once.
    bool wait_running(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return running_ >= count; });
    }
    bool wait_done(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return order_.size() >= count; });
    }
    int most() {
        std::lock_guard<std::mutex> lock(mutex_);
        return most_;
    }
    std::vector<int> order() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int running_ = 0;
    int most_ = 0;
    std::vector<int> order_;
};

TEST(WorkerThreads, AtMostTheCapRunAndTheRestWait) {
    Gate gate;
    std::atomic<int> created{0};
    // The launcher allows far more threads than the test needs; here it serves to count them.
    WorkerThreads workers(2, 100, failing_after(1000, created));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(workers.start(gate.work(i)));
    // Without this wait the gate could open before the second worker had started, and the peak
    // might be 1.
    ASSERT_TRUE(gate.wait_running(2));
    gate.open();
    ASSERT_TRUE(gate.wait_done(6));
    EXPECT_EQ(gate.most(), 2);
    EXPECT_EQ(created.load(), 2);
}

TEST(WorkerThreads, WaitingWorkRunsInItsOrder) {
    Gate gate;
    // With a single worker the order of completion is also the order in which work was taken from
    // the queue.
    WorkerThreads workers(1, 100);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(workers.start(gate.work(i)));
    gate.open();
    ASSERT_TRUE(gate.wait_done(5));
    EXPECT_EQ(gate.order(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// A failed creation is no refusal as long as a worker exists: with one thread allowed, the cap of
// 4 is not reached, yet pieces 1 to 3 queue behind the first. With none allowed nobody could run
// the work, so start returns false.
TEST(WorkerThreads, AThreadThatCannotBeCreated) {
    struct Case {
        const char* name;
        int threads_allowed;
        int pieces;
        std::vector<bool> started;  // what start returns for each piece
        int ran;
    };
    const std::vector<Case> cases = {
        {"none at all: refused, nothing runs", 0, 2, {false, false}, 0},
        {"after the first: the rest wait for it", 1, 4, {true, true, true, true}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        std::atomic<int> created{0};
        WorkerThreads workers(4, 100, failing_after(c.threads_allowed, created));
        std::vector<bool> started;
        for (int i = 0; i < c.pieces; ++i) started.push_back(workers.start(gate.work(i)));
        EXPECT_EQ(started, c.started);
        gate.open();
        // For the refused case the count is 0 and this returns at once.
        EXPECT_TRUE(gate.wait_done(static_cast<std::size_t>(c.ran)));
        workers.stop();  // joins without throwing: no empty thread is left behind
        EXPECT_EQ(static_cast<int>(gate.order().size()), c.ran);
        EXPECT_EQ(created.load(), c.threads_allowed);
    }
}

TEST(WorkerThreads, AFullQueueAndAStoppedPoolRefuse) {
    Gate gate;
    WorkerThreads workers(1, 2);
    ASSERT_TRUE(workers.start(gate.work(0)));
    // Makes sure piece 0 has left the queue; otherwise it could take one of the two waiting
    // places.
    ASSERT_TRUE(gate.wait_running(1));
    EXPECT_TRUE(workers.start(gate.work(1)));
    EXPECT_TRUE(workers.start(gate.work(2)));
    EXPECT_FALSE(workers.start(gate.work(3)));  // two wait already

    // The stop drops what waits and waits for what runs.
    std::thread opener([&] {
        // stop blocks until piece 0 returns, so the gate must be opened from another thread. The
        // pause gives stop time to discard pieces 1 and 2 first.
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    workers.stop();
    opener.join();
    EXPECT_EQ(gate.order(), std::vector<int>{0});
    EXPECT_FALSE(workers.start(gate.work(4)));
}

TEST(WorkerThreads, FinishedWorkersAreJoinedAndNewOnesStartLater) {
    std::atomic<int> created{0};
    std::atomic<int> ran{0};
    WorkerThreads workers(1, 10, failing_after(1000, created));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(workers.start([&] { ++ran; }));
        // Each piece ends its worker before the next arrives.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Piece i has run once the counter exceeds i; the deadline keeps a lost piece from hanging
        // the test.
        while (ran <= i && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    workers.stop();
    EXPECT_EQ(ran.load(), 3);
    // Whether a worker has ended before the next piece arrives depends on timing, so only a lower
    // bound is checked.
    EXPECT_GE(created.load(), 1);
}

}  // namespace
}  // namespace zemlo::bridge
