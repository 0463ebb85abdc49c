// What a test may expect of the program's pace in the build it runs in, and the check of a
// speed limit that both download engines' tests make.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace zemlo::test {

// Under the sanitizers the instrumented program may not keep pace with a speed limit; tests
// there check only that a limit is never exceeded.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepsPaceWithTheLimit = false;
#else
inline constexpr bool kKeepsPaceWithTheLimit = true;
#endif

// The rate of `bytes` (a count that grows) over `span`: the slope of a least-squares line
// through samples every 100 ms, so a count that moves in steps (whole pieces, now and then a
// second late) is measured as well as a smooth one.
inline double measured_rate(const std::function<std::int64_t()>& bytes,
                            std::chrono::seconds span) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    const auto from = std::chrono::steady_clock::now();
    for (auto now = from; now - from < span; now = std::chrono::steady_clock::now()) {
        const double x = std::chrono::duration<double>(now - from).count();
        const auto y = static_cast<double>(bytes());
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// A download under `limit` bytes a second went at `rate`: never more than 5% above it, and
// not far below it either, since a limiter off by a factor (bytes for bits, a share counted
// twice) falls well under three quarters of it. The floor leaves room for a loaded machine,
// where a download can lag the limit by more than a few percent; under the sanitizers only
// the ceiling is checked.
inline void expect_rate_within_limit(double rate, double limit) {
    EXPECT_LE(rate, limit * 1.05);
    if (kKeepsPaceWithTheLimit) {
        EXPECT_GE(rate, limit * 0.75);
    }
}

}  // namespace zemlo::test
