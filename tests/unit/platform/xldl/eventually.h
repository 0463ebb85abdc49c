// Waiting for a state another thread reaches.
#pragma once

#include <chrono>
#include <thread>

namespace zemlo::test {

// Polls `condition` every 20 ms for at most `limit`; true once it holds. The limit only
// guards against a hang: it is never a measure of speed.
template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zemlo::test
