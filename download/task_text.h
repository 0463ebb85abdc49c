// Small texts of the download manager: task ids, speeds, file paths, failure times, file names.
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/clock.h"

namespace zemlo::download {

// A new task id: the 10-digit seconds timestamp followed by a pseudo-random number from 0 to
// 999999999 in decimal without zero fill (11 to 19 digits in all). The generator is seeded
// once per run.
std::string make_task_id(const os::Clock& clock);

// A rate for the list: "0K/S" .. "1023K/S" below 1 MiB/s, else "1.0M/S" and up.
std::string speed_text(std::uint32_t bytes_per_second);

// The directory followed by the name, with one "/" between them unless the directory ends
// with one.
std::string task_file_path(std::string_view directory, std::string_view name);

// The date and time of a failure-log entry: "2024年3月5日" followed by "7时8分9秒", "7时8分"
// or "7时" when the trailing parts are 0, or nothing at midnight. No leading zeros.
std::string failure_time_text(const os::LocalTime& time);

// A file name from outside (the page or the task store) made into one path component: "/",
// "\" and control characters become "_"; an empty name, "." and ".." become "_".
std::string safe_file_name(std::string_view name);
// True when `name` is already one path component: safe_file_name leaves it as it is.
bool is_safe_file_name(std::string_view name);

// The first `max_bytes` bytes of `text` in GB18030 (never part of a 2- or 4-byte character),
// as UTF-8.
std::string gb18030_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace zemlo::download
