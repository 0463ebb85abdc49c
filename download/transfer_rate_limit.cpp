/*
 * Meters received bytes with one token bucket under a mutex. `pass` refills it for the time gone
 * by, takes the block out and sleeps off a debt; `set_limit` empties it and changes the generation
 * number, by which sleepers know to leave.
 */
#include "download/transfer_rate_limit.h"

#include <algorithm>

namespace zemlo::download {
namespace {

// A waiting transfer looks at its abort check this often.
constexpr std::chrono::milliseconds kAbortCheck{50};
constexpr double kSmallestBurst = 16 * 1024;

}  // namespace

void TransferRateLimit::set_limit(std::int64_t bytes_per_second) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t rate = std::max<std::int64_t>(0, bytes_per_second);
        // Setting the same rate again leaves the debt and the sleepers as they are.
        if (rate == rate_) return;
        rate_ = rate;
        ++generation_;
        tokens_ = 0;
        // Time before the change must not earn tokens at the new rate.
        refilled_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

std::int64_t TransferRateLimit::limit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
}

double TransferRateLimit::burst() const {
    // A twentieth of a second's worth: 50000 bytes at 1000000 per second, while rates below 327680
    // get the 16 KiB floor.
    return std::max(kSmallestBurst, static_cast<double>(rate_) / 20);
}

long TransferRateLimit::receive_buffer(long largest) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_ <= 0) return largest;
    return static_cast<long>(std::clamp<std::int64_t>(rate_ / 10, 16 * 1024, largest));
}

void TransferRateLimit::pass(std::size_t bytes, const std::function<bool()>& abort) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (rate_ <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - refilled_).count();
    tokens_ = std::min(burst(), tokens_ + elapsed * static_cast<double>(rate_));
    refilled_ = now;
    // The debt is shared, so later callers wait longer. At 100000 bytes per second and an empty
    // bucket, a block of 50000 waits half a second; a second one right after it waits a full
    // second.
    tokens_ -= static_cast<double>(bytes);
    if (tokens_ >= 0) return;
    // The debt is paid off once the bucket has refilled to zero.
    const auto until =
        now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(-tokens_ / static_cast<double>(rate_)));
    const std::uint64_t generation = generation_;
    while (generation_ == generation) {
        const auto wake = std::min(until, std::chrono::steady_clock::now() + kAbortCheck);
        changed_.wait_until(lock, wake, [&] { return generation_ != generation; });
        if (std::chrono::steady_clock::now() >= until) return;
        if (abort) {
            // The lock is released so a slow `abort` does not hold up other transfers; the loop
            // then checks the generation again, as the limit may have changed meanwhile.
            lock.unlock();
            const bool stop = abort();
            lock.lock();
            // The bytes stay charged after an abort, since they were already received.
            if (stop) return;
        }
    }
}

}  // namespace zemlo::download
