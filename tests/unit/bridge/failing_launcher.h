// A thread launcher for WorkerThreads that creates a given number of threads and then fails as
// std::thread does when the system has none left.
#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/worker_threads.h"

namespace zemlo::test {

// Creates `allowed` threads, counting them in `created`, then throws.
inline bridge::WorkerThreads::Launcher failing_after(int allowed, std::atomic<int>& created) {
    return [allowed, &created](std::function<void()> body) {
        if (created >= allowed) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        ++created;
        return std::thread(std::move(body));
    };
}

}  // namespace zemlo::test
