/*
 * Runs posted items on worker threads that block on one shared queue. create() sets Running only
 * after it has waited for the threads to start, post() refuses items in any other state, and
 * stop() puts its stop marks behind the items already queued. queue_mutex_ guards the queue;
 * signal_mutex_ guards started_ and pairs with signal_cv_ for the start and leave waits.
 */
#include "download/worker_pool.h"

#include <system_error>

namespace zemlo::download {

// A pool that is already Stopping is only joined. join_all() does the waiting, so Return is enough
// here.
WorkerPool::~WorkerPool() {
    if (state_.load() == State::Running) stop(StopMode::Return);
    join_all();
}

void WorkerPool::join_all() {
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}

bool WorkerPool::create(int threads, const std::function<void()>& pump) {
    State expected = State::Idle;
    if (!state_.compare_exchange_strong(expected, State::Starting)) return false;
    join_all();  // threads of an earlier run have all left (the pool is Idle)
    if (threads < 1) threads = 1;
    {
        std::lock_guard<std::mutex> lock(signal_mutex_);
        started_ = 0;
    }
    int created = 0;
    int failures_in_row = 0;
    for (int i = 0; i < threads; ++i) {
        // Counted before the thread exists, because thread_main() takes it off on leaving; a
        // failed creation gives it back.
        ++alive_;
        try {
            threads_.emplace_back(&WorkerPool::thread_main, this);
            ++created;
            failures_in_row = 0;
        } catch (const std::system_error&) {
            --alive_;
            if (++failures_in_row == 5) break;
        }
        if (pump) pump();
    }
    // Four created threads give 2 * 4 + 1000 = 1008 ms for each wait.
    const auto wait_limit = std::chrono::milliseconds(2 * created + 1000);
    for (;;) {
        std::unique_lock<std::mutex> lock(signal_mutex_);
        if (started_ >= created) break;
        const int before = started_;
        const bool progressed =
            signal_cv_.wait_for(lock, wait_limit, [&] { return started_ != before; });
        lock.unlock();
        if (pump) pump();
        if (!progressed) break;
    }
    if (created == 0) {
        state_.store(State::Idle);
        return false;
    }
    state_.store(State::Running);
    return true;
}

bool WorkerPool::post(WorkItem fn, std::int32_t a, std::int32_t b) {
    if (!fn || state_.load() != State::Running) return false;
    // Counted before the push, so a worker that takes the item at once cannot bring the count
    // below zero.
    ++queued_;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(Packet{std::move(fn), a, b, false});
    }
    queue_cv_.notify_one();
    return true;
}

void WorkerPool::stop(StopMode mode, const std::function<void()>& pump) {
    State expected = State::Running;
    // On failure the exchange writes the actual state to expected; a caller that finds Stopping
    // adds no second set of marks but can still wait.
    if (!state_.compare_exchange_strong(expected, State::Stopping)) {
        if (expected != State::Stopping) return;  // Idle or Starting: nothing to stop
    } else {
        const int threads = alive_.load();
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            for (int i = 0; i < threads; ++i) queue_.push_back(Packet{{}, -1, -1, true});
        }
        queue_cv_.notify_all();
    }
    if (mode == StopMode::Return) return;
    for (;;) {
        std::unique_lock<std::mutex> lock(signal_mutex_);
        if (signal_cv_.wait_for(lock, std::chrono::milliseconds(pump ? 10 : 1000),
                                [&] { return state_.load() == State::Idle; })) {
            break;
        }
        lock.unlock();
        if (pump) pump();
    }
    // Idle is set by a thread that has not returned yet, so the join waits for its last steps.
    join_all();
}

void WorkerPool::thread_main() {
    ++running_;
    {
        std::lock_guard<std::mutex> lock(signal_mutex_);
        ++started_;
    }
    signal_cv_.notify_all();
    for (;;) {
        Packet packet;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_cv_.wait(lock, [&] { return !queue_.empty(); });
            packet = std::move(queue_.front());
            queue_.pop_front();
        }
        if (packet.stop) break;
        --queued_;
        // An item taken after stop() began is dropped, and this thread leaves without using its
        // stop mark; the last thread clears what remains.
        if (state_.load() != State::Running) break;
        ++busy_;
        packet.fn(packet.a, packet.b);
        --busy_;
    }
    // The last thread to leave empties the queue and makes the pool Idle.
    std::lock_guard<std::mutex> lock(signal_mutex_);
    // signal_mutex_ is held through the change to Idle, so a waiter in stop() cannot test the
    // state and then miss the wake-up.
    --running_;
    if (--alive_ == 0) {
        {
            std::lock_guard<std::mutex> queue_lock(queue_mutex_);
            queue_.clear();
        }
        queued_.store(0);
        state_.store(State::Idle);
    }
    signal_cv_.notify_all();
}

}  // namespace zemlo::download
