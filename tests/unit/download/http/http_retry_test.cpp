// Which failures the HTTP engine tries again, and the pauses between the attempts.
#include "download/http_retry.h"

#include <gtest/gtest.h>

namespace zemlo::download {
namespace {

using namespace std::chrono_literals;

// Among the 4xx codes listed, just 408 and 429 are worth another attempt; the 5xx codes listed all
// are.
TEST(HttpRetry, TransientAndPermanentStatuses) {
    struct Case {
        int status;
        bool transient;
    };
    const Case cases[] = {
        {0, true},     // no answer: reset, refused, timed out
        {206, true},   // an answer that is not the bytes asked for
        {408, true},   {429, true},  {500, true},  {502, true},  {503, true},
        {504, true},   {400, false}, {401, false}, {403, false}, {404, false},
        {410, false},  {416, false},
    };
    for (const Case& c : cases) {
        // The status is printed on failure because the rows have no name to trace.
        EXPECT_EQ(http_status_transient(c.status), c.transient) << c.status;
    }
}

TEST(HttpRetry, RetryAfterInSecondsOrAsADate) {
    // 2015-10-21 07:28:00 UTC.
    const std::time_t now = 1445412480;
    // An empty pause means the header could not be used, which differs from 0s, a valid request to
    // retry at once.
    struct Case {
        const char* name;
        const char* value;
        std::optional<std::chrono::seconds> pause;
    };
    // Whole numbers too big to store still count as a long wait and give the cap, while malformed
    // ones give no pause. Dates are measured from the fixed now, so 07:28:30 against 07:28:00
    // gives 30s and an earlier time gives 0s, never a negative pause.
    const Case cases[] = {
        {"seconds", "90", 90s},
        {"blanks around", "  7 ", 7s},
        {"zero", "0", 0s},
        {"a day: the cap", "86400", kHttpLongestRetryPause},
        {"the largest number: the cap", "9223372036854775807", kHttpLongestRetryPause},
        {"a number too long to read: the cap", "99999999999999999999999", kHttpLongestRetryPause},
        {"a date a year ahead: the cap", "Fri, 21 Oct 2016 07:28:00 GMT", kHttpLongestRetryPause},
        {"a date 30 s ahead", "Wed, 21 Oct 2015 07:28:30 GMT", 30s},
        {"a date in the past", "Wed, 21 Oct 2015 07:00:00 GMT", 0s},
        {"empty", "", std::nullopt},
        {"negative", "-5", std::nullopt},
        {"a fraction", "1.5", std::nullopt},
        {"words", "soon", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_retry_after(c.value, now), c.pause);
    }
}

TEST(HttpRetry, PausesDoubleAndAreCapped) {
    // The first attempt waits the base pause itself and each later one doubles it, so attempt 4
    // waits 1000 ms * 2 * 2 * 2 = 8000 ms.
    EXPECT_EQ(http_retry_pause(1, 1000ms, std::nullopt), 1000ms);
    EXPECT_EQ(http_retry_pause(2, 1000ms, std::nullopt), 2000ms);
    EXPECT_EQ(http_retry_pause(4, 1000ms, std::nullopt), 8000ms);
    // Uncapped, this would be 1000 ms doubled 39 times, which is thousands of years.
    EXPECT_EQ(http_retry_pause(40, 1000ms, std::nullopt), kHttpLongestRetryPause);
    // What the server asks for wins over the doubling, within the cap.
    EXPECT_EQ(http_retry_pause(1, 1000ms, 5s), 5000ms);
    // A zero from the server counts as an answer; treating it as absent would give 4000 ms here.
    EXPECT_EQ(http_retry_pause(3, 1000ms, 0s), 0ms);
    EXPECT_EQ(http_retry_pause(1, 1000ms, 86400s), kHttpLongestRetryPause);
}

}  // namespace
}  // namespace zemlo::download
