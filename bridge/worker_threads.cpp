#include "bridge/worker_threads.h"

#include <exception>
#include <iterator>
#include <utility>

namespace zemlo::bridge {

WorkerThreads::WorkerThreads(std::size_t max_threads, std::size_t max_waiting, Launcher launch)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      max_waiting_(max_waiting),
      launch_(std::move(launch)) {
    if (!launch_) {
        launch_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
    }
}

WorkerThreads::~WorkerThreads() { stop(); }

void WorkerThreads::stop() {
    std::list<Worker> workers;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        dropped.swap(waiting_);
        // The entries keep their places in memory when moved between lists, so the running
        // workers still reach their own.
        workers.swap(workers_);
    }
    dropped.clear();
    for (Worker& worker : workers) worker.thread.join();
}

bool WorkerThreads::start(std::function<void()> work) {
    join_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || waiting_.size() >= max_waiting_) return false;
    waiting_.push_back(std::move(work));
    if (running_ >= max_threads_) return true;  // a running worker takes it when it is free

    // The new thread waits for mutex_ before it looks at the queue or at its entry.
    Worker& worker = workers_.emplace_back();
    try {
        worker.thread = launch_([this, &worker] { run(worker); });
    } catch (const std::exception&) {
        workers_.pop_back();
        if (running_ > 0) return true;  // a running worker takes it
        waiting_.pop_back();
        return false;
    }
    ++running_;
    return true;
}

void WorkerThreads::run(Worker& worker) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty()) {
                // Decided under the same lock as start's look at running_, so work queued
                // for a running worker is never left behind.
                --running_;
                worker.done = true;
                return;
            }
            work = std::move(waiting_.front());
            waiting_.pop_front();
        }
        work();
    }
}

void WorkerThreads::join_finished() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& worker : finished) worker.thread.join();
}

}  // namespace zemlo::bridge
