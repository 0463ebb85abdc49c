/*
 * A hash set answers whether a nonce is known, while a set ordered by request time lets each call
 * forget expired entries from the front before it judges the new one.
 */
#include "service/nonce_memory.h"

#include <algorithm>
#include <limits>

namespace zemlo::service {

NonceMemory::NonceMemory(std::int64_t tolerance_seconds, std::size_t capacity)
    : tolerance_(tolerance_seconds),
      capacity_(capacity),
      floor_(std::numeric_limits<std::int64_t>::min()) {}

NonceMemory::Admission NonceMemory::admit(const std::string& nonce, std::int64_t time,
                                          std::int64_t now) {
    // With tolerance 300, a clock at 1000 gives floor 700; a later reading of 900 leaves it at
    // 700.
    floor_ = std::max(floor_, now - tolerance_);
    while (!by_time_.empty() && by_time_.begin()->first < floor_) {
        seen_.erase(by_time_.begin()->second);
        by_time_.erase(by_time_.begin());
    }
    if (time < floor_) return Admission::kStale;
    if (seen_.contains(nonce)) return Admission::kReplayed;
    if (seen_.size() >= capacity_) return Admission::kFull;
    seen_.insert(nonce);
    by_time_.emplace(time, nonce);
    return Admission::kAdmitted;
}

}  // namespace zemlo::service
