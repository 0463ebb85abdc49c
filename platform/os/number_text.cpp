/*
 * Formats numbers with std::to_chars in a stack buffer; a byte count is divided by the largest
 * binary unit not above it and passed through the same formatter.
 */
#include "platform/os/number_text.h"

#include <charconv>

namespace zemlo::os {

std::string decimal_text(double value, int decimals) {
    // to_chars never consults the locale, unlike printf's "%f".
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    // The largest double has 309 digits before the point, so 400 bytes run out only at about 90
    // decimals; the text is then empty.
    if (result.ec != std::errc()) return "";
    return std::string(buffer, result.ptr);
}

std::string size_text(std::int64_t bytes) {
    constexpr std::int64_t kKiB = 1024;
    constexpr std::int64_t kMiB = kKiB * 1024;
    constexpr std::int64_t kGiB = kMiB * 1024;
    constexpr std::int64_t kTiB = kGiB * 1024;
    constexpr std::int64_t kPiB = kTiB * 1024;
    const auto scaled = [bytes](std::int64_t unit) {
        return decimal_text(static_cast<double>(bytes) / static_cast<double>(unit), 1);
    };
    // 1536 fails the first test, passes the second and gives 1536 / 1024 = "1.5KB".
    if (bytes < kKiB) return std::to_string(bytes) + "B";
    if (bytes < kMiB) return scaled(kKiB) + "KB";
    if (bytes < kGiB) return scaled(kMiB) + "MB";
    if (bytes < kTiB) return scaled(kGiB) + "GB";
    if (bytes < kPiB) return scaled(kTiB) + "TB";
    return "";
}

}  // namespace zemlo::os
