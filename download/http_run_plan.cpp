/*
 * Works out how many segments the next request covers, from an even first share to shrinking later
 * runs.
 */
#include "download/http_run_plan.h"

#include <algorithm>

namespace zemlo::download {

std::int32_t http_first_share(std::int32_t unwritten, std::int32_t workers, bool even) {
    if (!even || unwritten <= 0) return 0;
    workers = std::max(workers, 1);
    // Rounds up: 10 segments for 4 workers give 3 each, and the last gets 1.
    return (unwritten + workers - 1) / workers;
}

std::int32_t http_run_length(std::int32_t asked, std::int32_t left, std::int32_t workers,
                             std::int32_t gap, std::int32_t longest, bool single_requests) {
    if (single_requests) return 1;
    longest = std::max(1, longest);
    // Held to longest and gap as well, since std::clamp needs a lower bound no greater than the
    // upper.
    const std::int32_t shortest = std::min({kHttpMinRun, longest, gap});
    const std::int32_t wanted = asked > 0 ? asked : left / (2 * std::max(workers, 1));
    return std::clamp<std::int32_t>(wanted, shortest, std::min(longest, gap));
}

}  // namespace zemlo::download
