// A fixed set of threads that run work items from one first-in-first-out queue.
//
// A work item is a function taking two 32-bit integers, and those two integers. Idle threads
// block on the queue without time-out, so an idle pool costs no processor time.
//
// States: Idle -> Starting -> Running at create; Running -> Stopping -> Idle at stop (the last
// thread to leave sets Idle). Items still queued when the pool stops are dropped.
//
// Threads and locks: post() may be called from any thread, also from a work item. create()
// and stop() belong to one controlling thread. The queue has its own lock; the counters are
// atomic. The destructor stops the pool and joins its threads, so every work item must return
// (loops posted to the pool need their own end signal, given before the pool goes away).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zemlo::download {

class WorkerPool {
  public:
    using WorkItem = std::function<void(std::int32_t, std::int32_t)>;

    enum class State : int { Idle = 0, Running = 1, Starting = 2, Stopping = 3 };
    enum class StopMode { Return, Wait };

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts `threads` threads (below 1 counts as 1). A failed thread creation is skipped;
    // after five failures in a row no more are tried. Then waits until every created thread
    // runs, each wait lasting at most 2 ms per created thread + 1000 ms; a wait that times out
    // ends the waiting. `pump`, when given, runs after each creation and each wait (the
    // user-interface thread keeps handling events). True when at least one thread was
    // created; a pool that is not Idle is not created again (false).
    bool create(int threads, const std::function<void()>& pump = {});

    // Queues an item when the pool runs and `fn` is set; false otherwise (nothing runs).
    bool post(WorkItem fn, std::int32_t a, std::int32_t b);

    // Sets Stopping and queues one stop mark per thread. StopMode::Wait returns when
    // every thread has left (running `pump` while it waits); Return returns at once.
    void stop(StopMode mode, const std::function<void()>& pump = {});

    State state() const { return state_.load(); }
    int threads_running() const { return running_.load(); }
    int threads_busy() const { return busy_.load(); }
    int items_queued() const { return queued_.load(); }

  private:
    struct Packet {
        WorkItem fn;
        std::int32_t a = 0;
        std::int32_t b = 0;
        bool stop = false;
    };

    void thread_main();
    void join_all();

    std::atomic<State> state_{State::Idle};
    std::atomic<int> alive_{0};  // created and not yet left
    std::atomic<int> running_{0};
    std::atomic<int> busy_{0};
    std::atomic<int> queued_{0};

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Packet> queue_;

    // Start and leave signals.
    std::mutex signal_mutex_;
    std::condition_variable signal_cv_;
    int started_ = 0;

    std::vector<std::thread> threads_;
};

}  // namespace zemlo::download
