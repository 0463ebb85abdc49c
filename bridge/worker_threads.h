// Short-lived worker threads that nobody waits for while they run: each piece of work is
// taken by a worker thread, at most `max_threads` at a time; work beyond that waits in a
// first-in, first-out queue for the next worker that is free. A worker ends when the queue is
// empty; finished threads are joined when the next work starts, and stop() (or the
// destructor) waits for those still running.
//
// A thread the system cannot create (std::thread throws) ends nothing: the work waits for a
// worker that runs already, or, when none does, is refused and start says so.
//
// Thread: start and stop from one thread at a time (the UI thread); the work runs on the
// workers.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zemlo::bridge {

class WorkerThreads {
  public:
    // Creates a thread running `body`; throws (as std::thread does) when it cannot.
    using Launcher = std::function<std::thread(std::function<void()> body)>;

    // `launch` empty: std::thread.
    explicit WorkerThreads(std::size_t max_threads, std::size_t max_waiting, Launcher launch = {});
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Hands `work` to a worker and returns at once. False, and `work` never runs, when it is
    // refused: stop() was called, `max_waiting` pieces wait already, or no thread could be
    // created while no worker runs.
    [[nodiscard]] bool start(std::function<void()> work);

    // Drops the work still waiting, waits for the workers to finish what they run, and
    // refuses every later start. Safe to call more than once.
    void stop();

  private:
    struct Worker {
        std::thread thread;
        bool done = false;  // guarded by mutex_
    };
    void run(Worker& worker);
    void join_finished();

    const std::size_t max_threads_;
    const std::size_t max_waiting_;
    Launcher launch_;

    std::mutex mutex_;  // guards everything below and each Worker::done
    std::list<Worker> workers_;
    std::deque<std::function<void()>> waiting_;
    std::size_t running_ = 0;  // workers whose thread has not finished
    bool stopped_ = false;
};

}  // namespace zemlo::bridge
