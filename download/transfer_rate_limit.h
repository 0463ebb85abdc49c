// One download speed limit shared by every transfer of an engine: a token bucket that all its
// connections draw from, on whichever threads they run.
//
// A transfer calls `pass` with each block of bytes it received. The bytes are taken from the
// bucket at once, even when that leaves it in debt; the caller then sleeps (on a condition
// variable, not polling) until the bucket has refilled to zero, so the transfers together
// never run ahead of the limit by more than the bucket's small burst. Sleeping in the receive
// callback lets the socket's buffer fill, and TCP slows the sender. A change of the limit
// applies at once: it clears the debt and ends every sleep in progress.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zemlo::download {

class TransferRateLimit {
  public:
    // Bytes per second for all transfers together; 0 or less: none.
    void set_limit(std::int64_t bytes_per_second);
    std::int64_t limit() const;

    // Accounts `bytes` just received and waits while the transfers together are ahead of the
    // limit. Returns early when `abort` (checked a few times a second while waiting) says so.
    void pass(std::size_t bytes, const std::function<bool()>& abort);

    // A receive buffer size that keeps each block small against the limit (a tenth of a
    // second's worth, at least 16 KiB), never above `largest`.
    long receive_buffer(long largest) const;

  private:
    double burst() const;  // mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t rate_ = 0;
    std::uint64_t generation_ = 0;  // counts changes of the limit
    double tokens_ = 0;             // bytes that may pass now; negative: debt
    std::chrono::steady_clock::time_point refilled_{};
};

}  // namespace zemlo::download
