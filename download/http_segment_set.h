// The set of a download's segments that are on disk, as one bit per segment, and what it
// tells: the first gap (the first segment not written), the next written segment a run must
// stop before, the bytes written and the percent shown. The set is kept in the task record
// (HttpTask::written) and saved beside the part file (http_segment_file.h); these rules read
// and build it.
#pragma once

#include <cstdint>
#include <vector>

namespace zemlo::download {

// The first segment from `from` on that is not written; `written.size()` when there is none.
std::int32_t http_first_unwritten(const std::vector<bool>& written, std::int32_t from);

// The first written segment from `from` on among the first `segment_count`; `segment_count`
// when there is none.
std::int32_t http_next_written(const std::vector<bool>& written, std::int32_t segment_count,
                               std::int32_t from);

// Whether the file's last segment (which may be shorter than the others) is written.
bool http_last_segment_written(const std::vector<bool>& written, std::int32_t segment_count);

// The set a run starts with: every segment before `first_gap` (the state file's resume point)
// and every segment `earlier` marks (the set saved by an earlier run; one of another size adds
// nothing).
std::vector<bool> http_written_at_start(std::int32_t segment_count, std::int32_t first_gap,
                                        const std::vector<bool>& earlier);

// The bytes of `written_count` written segments of a file of `file_size` bytes, among them the
// file's last segment when `last_written`.
std::int64_t http_written_bytes(std::int32_t written_count, bool last_written,
                                std::int64_t file_size);
// The share of a file's bytes that is written, 0 to 99 (100 is for a finished file).
std::int32_t http_written_percent(std::int64_t written_bytes, std::int64_t file_size);

}  // namespace zemlo::download
