// Short-lived worker threads that nobody waits for while they run: each piece of work gets a
// thread of its own; finished threads are joined when the next one starts, and the
// destructor waits for those still running.
//
// Thread: start from one thread at a time (the UI thread); the work runs on its own thread.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zemlo::bridge {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a new thread and returns at once.
    void start(std::function<void()> work);

  private:
    struct Worker {
        std::thread thread;
        bool done = false;  // guarded by mutex_
    };
    void join_finished();

    std::mutex mutex_;  // guards workers_ and each Worker::done
    std::list<Worker> workers_;
};

}  // namespace zemlo::bridge
