#include "bridge/worker_threads.h"

#include <iterator>
#include <utility>

namespace zemlo::bridge {

WorkerThreads::~WorkerThreads() {
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
}

void WorkerThreads::start(std::function<void()> work) {
    join_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    Worker& worker = workers_.emplace_back();
    // The list entry stays where it is until its thread has been joined.
    worker.thread = std::thread([this, &worker, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> done_lock(mutex_);
        worker.done = true;
    });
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
