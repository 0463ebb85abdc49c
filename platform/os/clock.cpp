/*
 * Turns the system clock into local calendar fields plus a wall-clock second count, and prints
 * that count as a timestamp. The text function sees only the Clock interface, so a fixed clock
 * gives a fixed text.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace zemlo::os {

LocalTime SystemClock::now() const {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    // Division truncates toward zero, so a moment before 1970 leaves a negative remainder: -1 ms
    // becomes second -1 with 999 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    struct tm local {};
    localtime_r(&seconds, &local);
    LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = millis;
    t.wall_seconds = static_cast<std::int64_t>(seconds) + local.tm_gmtoff;
    return t;
}

std::string timestamp_text(const Clock& clock, bool seconds_only) {
    const LocalTime now = clock.now();
    std::string text = std::to_string(now.wall_seconds - 8 * 3600);
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03d", now.millisecond % 1000);
    text += millis;
    if (seconds_only) {
        // A ten-digit count fills the text and the milliseconds are cut off; a nine-digit count
        // keeps their first digit.
        text.resize(10, '0');
    } else if (text.size() < 13) {
        text.resize(13, '0');
    }
    return text;
}

}  // namespace zemlo::os
