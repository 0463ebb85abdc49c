// Small texts of the download manager: task ids, timestamps, sizes, speeds, file paths.
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "download/clock.h"

namespace zemlo::download {

// The current time as a timestamp text, with the local clock taken as UTC+8: S = seconds from
// 1970-01-01 08:00:00 of the local clock to now, M = the milliseconds as three digits. With
// `seconds_only` the first 10 characters of S followed by M (right-padded with "0" to 10);
// otherwise S followed by M, right-padded with "0" to at least 13 characters.
std::string timestamp_text(const Clock& clock, bool seconds_only);

// A new task id: the 10-digit seconds timestamp followed by a pseudo-random number from 0 to
// 999999999 in decimal without zero fill (11 to 19 digits in all). The generator is seeded
// once per run.
std::string make_task_id(const Clock& clock);

// `value` with `decimals` digits after a "." (rounded), no grouping, whatever the C library's
// locale: decimal_text(1.5, 1) is "1.5", never "1,5".
std::string decimal_text(double value, int decimals);

// A byte count for the list: "1023B", "1.5KB", "2.0MB", "1.0GB", "3.2TB"; empty from 2^50 on.
std::string size_text(std::int64_t bytes);

// A rate for the list: "0K/S" .. "1023K/S" below 1 MiB/s, else "1.0M/S" and up.
std::string speed_text(std::uint32_t bytes_per_second);

// The directory followed by the name, with one "/" between them unless the directory ends
// with one.
std::string task_file_path(std::string_view directory, std::string_view name);

// The date and time of a failure-log entry: "2024年3月5日" followed by "7时8分9秒", "7时8分"
// or "7时" when the trailing parts are 0, or nothing at midnight. No leading zeros.
std::string failure_time_text(const LocalTime& time);

// A file name from outside (the page or the task store) made into one path component: "/",
// "\" and control characters become "_"; an empty name, "." and ".." become "_".
std::string safe_file_name(std::string_view name);
// True when `name` is already one path component: safe_file_name leaves it as it is.
bool is_safe_file_name(std::string_view name);

// The first `max_bytes` bytes of `text` in GB18030 (never part of a 2- or 4-byte character),
// as UTF-8.
std::string gb18030_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace zemlo::download
