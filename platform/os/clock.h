// The current local time, injected so that timestamps and failure-log times are testable, and
// the timestamp text that task ids and the signed service requests carry.
#pragma once

#include <cstdint>
#include <string>

namespace zemlo::os {

// A moment of the local wall clock.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    // Seconds from 1970-01-01 00:00:00 of the local wall clock to this moment (the Unix time
    // plus the local offset from UTC).
    std::int64_t wall_seconds = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalTime now() const = 0;
};

// The system's clock in the local time zone. Thread-safe.
class SystemClock final : public Clock {
  public:
    LocalTime now() const override;
};

// The current time as a timestamp text, with the local clock taken as UTC+8: S = seconds from
// 1970-01-01 08:00:00 of the local clock to now, M = the milliseconds as three digits. With
// `seconds_only` the first 10 characters of S followed by M (right-padded with "0" to 10);
// otherwise S followed by M, right-padded with "0" to at least 13 characters. Thread-safe.
std::string timestamp_text(const Clock& clock, bool seconds_only);

}  // namespace zemlo::os
