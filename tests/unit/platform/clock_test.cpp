#include "platform/os/clock.h"

#include <gtest/gtest.h>

namespace zemlo::os {
namespace {

// A clock that shows the time the test sets.
class FixedClock final : public Clock {
  public:
    LocalTime time;
    LocalTime now() const override { return time; }
};

TEST(TimestampText, LocalClockTakenAsUtcPlusEight) {
    FixedClock clock;
    // 2024-01-02 03:04:05.006 local wall time.
    clock.time.wall_seconds = 1704164645;
    clock.time.millisecond = 6;
    EXPECT_EQ(timestamp_text(clock, true), "1704135845");
    EXPECT_EQ(timestamp_text(clock, false), "1704135845006");
    // Early times give short texts, padded with "0" on the right.
    clock.time.wall_seconds = 8 * 3600 + 42;
    clock.time.millisecond = 7;
    EXPECT_EQ(timestamp_text(clock, true), "4200700000");
    EXPECT_EQ(timestamp_text(clock, false), "4200700000000");
}

}  // namespace
}  // namespace zemlo::os
