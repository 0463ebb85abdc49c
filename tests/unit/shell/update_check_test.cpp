// The update check's request as it goes out.
#include "shell/update_check.h"

#include <gtest/gtest.h>

#include "bridge/web_request_text.h"

namespace zemlo {
namespace {

TEST(UpdateCheck, RequestIsAPostThatGivesUpAfterFifteenSeconds) {
    const bridge::WebRequestOptions options = update_check_options("1.0");
    EXPECT_EQ(options.method, bridge::kWebPost);
    EXPECT_EQ(options.text_body, "type=win&ver=1.0");
    // Both the connect time-out and the longest stall.
    EXPECT_EQ(bridge::web_timeout_ms(options.timeout), 15000L);
}

}  // namespace
}  // namespace zemlo
