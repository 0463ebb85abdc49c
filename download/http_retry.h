// When the segmented HTTP engine tries a failed request again, and after how long.
//
// A failure is transient when another attempt may well succeed: no answer at all (the
// connection was reset or refused, or timed out), a body cut short, 408, 429 and every 5xx,
// and an answer that is not the bytes asked for. It is permanent when the server said the
// resource is not to be had (any other 4xx: 404, 403, 416 ...) or the bytes could not be
// written (a full disk). Permanent failures end the task at once.
//
// Transient failures are tried again after a pause that doubles from one attempt to the next,
// starting at the engine's first pause; a server that names the pause in Retry-After (seconds
// or an HTTP date) gets that pause instead. Both are capped.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace zemlo::download {

// The longest pause between attempts, whatever the doubling or the server asks for.
inline constexpr std::chrono::seconds kHttpLongestRetryPause{120};

// True when an answer with this status (0: none arrived) is worth another attempt.
bool http_status_transient(int status);

// The pause a Retry-After value asks for, at the time `now`: a number of seconds, or an HTTP
// date (a date in the past asks for none); never more than kHttpLongestRetryPause. nullopt for
// an empty or unreadable value.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now);

// The pause before attempt `attempt` + 1 after `attempt` failed ones (1 for the first retry):
// `first` doubled for each earlier retry, or what the server asked for; never more than
// kHttpLongestRetryPause.
std::chrono::milliseconds http_retry_pause(int attempt, std::chrono::milliseconds first,
                                           std::optional<std::chrono::seconds> server_asked);

}  // namespace zemlo::download
