/*
 * Builds and cleans short strings with independent helpers; only the task id generator keeps state
 * between calls, behind its own mutex.
 */
#include "download/task_text.h"

#include <mutex>
#include <random>

#include "platform/os/number_text.h"
#include "platform/os/text_codec.h"

namespace zemlo::download {

std::string make_task_id(const os::Clock& clock) {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> draw(0, 999999999);
    std::uint32_t number;
    {
        // Drawing changes the shared generator, so threads take turns here; the clock is read
        // outside the lock.
        std::lock_guard<std::mutex> lock(mutex);
        number = draw(generator);
    }
    return os::timestamp_text(clock, true) + std::to_string(number);
}

std::string speed_text(std::uint32_t bytes_per_second) {
    // Integer division drops the fraction: 1048575 / 1024 is 1023 and gives "1023K/S", while
    // 1048576 reaches 1024 and falls through to "1.0M/S".
    if (bytes_per_second / 1024 < 1024) return std::to_string(bytes_per_second / 1024) + "K/S";
    return os::decimal_text(static_cast<double>(bytes_per_second) / 1048576.0, 1) + "M/S";
}

std::string task_file_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string failure_time_text(const os::LocalTime& t) {
    std::string text = std::to_string(t.year) + "年" + std::to_string(t.month) + "月" +
                       std::to_string(t.day) + "日";
    // The smallest nonzero unit decides how far the text goes, and zeros before it are kept:
    // 7:00:09 gives "7时0分9秒".
    if (t.second != 0) {
        text += std::to_string(t.hour) + "时" + std::to_string(t.minute) + "分" +
                std::to_string(t.second) + "秒";
    } else if (t.minute != 0) {
        text += std::to_string(t.hour) + "时" + std::to_string(t.minute) + "分";
    } else if (t.hour != 0) {
        text += std::to_string(t.hour) + "时";
    }
    return text;
}

std::string safe_file_name(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 characters stay whole. Without the unsigned cast
        // they could be negative and count as below 0x20.
        safe += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : c;
    }
    if (safe.empty() || safe == "." || safe == "..") return "_";
    return safe;
}

bool is_safe_file_name(std::string_view name) { return safe_file_name(name) == name; }

std::string gb18030_prefix(std::string_view text, std::size_t max_bytes) {
    // The limit counts GB18030 bytes, so the cut is made on the converted text: "年月" takes 4 bytes
    // there, and a limit of 3 leaves "年".
    const std::string stored = os::utf8_to_gb18030(text);
    return os::gb18030_to_utf8(
        std::string_view(stored).substr(0, os::gb18030_prefix_length(stored, max_bytes)));
}

}  // namespace zemlo::download
