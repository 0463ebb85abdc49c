// How the segments of a download are cut into runs, one request's worth each, for the work
// items of a task: the first hand-out shares what is left evenly, so that the connections end
// together without a request more each; later runs take half of an even share of what is left,
// so the work items end close together, within the bounds below.
#pragma once

#include <cstdint>

namespace zemlo::download {

// Shortest run taken while more is left (1 MiB of segments): a request per segment near the
// end would cost a round trip per segment.
inline constexpr std::int32_t kHttpMinRun = 8;

// The run length of the first hand-out: `unwritten` segments shared among `workers`, rounded
// up; 0 (no set length: later runs' rule) when `even` is false (a file handed out front to back,
// or fetched as one stream).
std::int32_t http_first_share(std::int32_t unwritten, std::int32_t workers, bool even);

// The length of the next run from a segment with `left` segments after it (itself included)
// and `gap` segments before the next written one: `asked` when given (> 0), else half of an
// even share of `left` among `workers`; never longer than `gap` nor `longest`, never shorter
// than kHttpMinRun unless `gap` or `longest` is; 1 when the server answers each run with one
// segment only (`single_requests`).
std::int32_t http_run_length(std::int32_t asked, std::int32_t left, std::int32_t workers,
                             std::int32_t gap, std::int32_t longest, bool single_requests);

}  // namespace zemlo::download
