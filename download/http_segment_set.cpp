/*
 * Searches the set of written segments for gaps and written stretches, and turns counts of
 * segments into bytes and a percent. http_written_at_start builds the set a run begins with; the
 * search functions read such a set without changing it. A negative starting position is searched
 * from 0.
 */
#include "download/http_segment_set.h"

#include <algorithm>

#include "download/http_task.h"

namespace zemlo::download {

std::int32_t http_first_unwritten(const std::vector<bool>& written, std::int32_t from) {
    auto i = static_cast<std::size_t>(std::max(from, 0));
    while (i < written.size() && written[i]) ++i;
    return static_cast<std::int32_t>(i);
}

std::int32_t http_next_written(const std::vector<bool>& written, std::int32_t segment_count,
                               std::int32_t from) {
    auto i = static_cast<std::size_t>(std::max(from, 0));
    // The shorter of the two bounds keeps the index inside the vector; a set that ends early
    // counts as having no further written segment.
    const auto end = std::min(written.size(), static_cast<std::size_t>(std::max(segment_count, 0)));
    while (i < end && !written[i]) ++i;
    return i < end ? static_cast<std::int32_t>(i) : segment_count;
}

bool http_last_segment_written(const std::vector<bool>& written, std::int32_t segment_count) {
    return segment_count > 0 && static_cast<std::size_t>(segment_count) <= written.size() &&
           written[static_cast<std::size_t>(segment_count) - 1];
}

std::vector<bool> http_written_at_start(std::int32_t segment_count, std::int32_t first_gap,
                                        const std::vector<bool>& earlier) {
    std::vector<bool> written(static_cast<std::size_t>(std::max(segment_count, 0)), false);
    // A resume point past the last segment marks all of them and no more.
    std::fill(written.begin(),
              written.begin() + std::clamp<std::int32_t>(first_gap, 0, segment_count), true);
    // The saved set only adds marks, so it cannot undo what the resume point already covers.
    if (earlier.size() == written.size()) {
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (earlier[i]) written[i] = true;
        }
    }
    return written;
}

std::int64_t http_written_bytes(std::int32_t written_count, bool last_written,
                                std::int64_t file_size) {
    if (written_count <= 0 || file_size <= 0) return 0;
    std::int64_t bytes = std::int64_t{written_count} * kHttpSegmentSize;
    // Each segment was counted at full size, so the part the last one lacks is taken off: a file
    // of two and a half segments, all 3 written, gives 3 full sizes less half a segment.
    if (last_written) {
        bytes -= kHttpSegmentSize -
                 (file_size - http_segment_first_byte(http_segment_count(file_size) - 1));
    }
    return std::clamp<std::int64_t>(bytes, 0, file_size);
}

std::int32_t http_written_percent(std::int64_t written_bytes, std::int64_t file_size) {
    if (file_size <= 0 || written_bytes <= 0) return 0;
    // A share in floating point: bytes * 100 could pass the 64-bit range for huge files.
    const double share = static_cast<double>(written_bytes) / static_cast<double>(file_size);
    // The cast cuts off the fraction, so 995 of 1000 bytes show 99.
    return std::clamp(static_cast<std::int32_t>(share * 100.0), 0, 99);
}

}  // namespace zemlo::download
