// Numbers as texts people read: decimals and byte counts, the same whatever the C library's
// locale. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zemlo::os {

// `value` with `decimals` digits after a "." (rounded), no grouping, whatever the C library's
// locale: decimal_text(1.5, 1) is "1.5", never "1,5".
std::string decimal_text(double value, int decimals);

// A byte count: "1023B", "1.5KB", "2.0MB", "1.0GB", "3.2TB"; empty from 2^50 on.
std::string size_text(std::int64_t bytes);

}  // namespace zemlo::os
