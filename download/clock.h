// The current local time, injected so that timestamps and failure-log times are testable.
#pragma once

#include <cstdint>

namespace zemlo::download {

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

}  // namespace zemlo::download
