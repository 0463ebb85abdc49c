/*
 * Decides whether a failed request is worth repeating and how long to wait first.
 * parse_retry_after turns the server's header value into a capped pause, and http_retry_pause
 * prefers such a pause to its own doubling. No state is kept, so the caller supplies the attempt
 * count and the current time.
 */
#include "download/http_retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "platform/os/ascii_text.h"

namespace zemlo::download {

bool http_status_transient(int status) {
    if (status == 408 || status == 429) return true;
    return status < 400 || status >= 500;
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now) {
    value = os::trim_blanks(value);
    if (value.empty()) return std::nullopt;
    // Digits are tested first because curl_getdate would also read a bare eight-digit number as a
    // date.
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t seconds = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // A number too long to read is a very long pause: the cap applies.
        if (ec == std::errc::result_out_of_range) return kHttpLongestRetryPause;
        if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
        return std::min(std::chrono::seconds(seconds), std::chrono::seconds(kHttpLongestRetryPause));
    }
    const std::string text(value);
    const std::time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    // A date 30 seconds ahead gives 30, one an hour ahead gives the cap of 120.
    const std::int64_t ahead = std::int64_t{when} - std::int64_t{now};
    return std::chrono::seconds(std::clamp<std::int64_t>(ahead, 0, kHttpLongestRetryPause.count()));
}

std::chrono::milliseconds http_retry_pause(int attempt, std::chrono::milliseconds first,
                                           std::optional<std::chrono::seconds> server_asked) {
    const std::chrono::milliseconds longest = kHttpLongestRetryPause;
    if (server_asked) return std::min<std::chrono::milliseconds>(*server_asked, longest);
    std::chrono::milliseconds pause = std::max(first, std::chrono::milliseconds(0));
    // A first pause of 5 s gives 5, 10, 20, 40, 80 and then 120 s. Stopping at the cap keeps the
    // doubling from overflowing at high attempt counts.
    for (int i = 1; i < attempt && pause < longest; ++i) pause *= 2;
    return std::min(pause, longest);
}

}  // namespace zemlo::download
