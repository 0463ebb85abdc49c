/*
 * One table-driven test feeds peer address, host, header value and port to test_control_allowed
 * and compares the verdict with the expected one. The accepted rows satisfy all the conditions at
 * once, while each refused row breaks a single one, so a failure points at the condition that went
 * wrong.
 */
#include "service/test_control_access.h"

#include <gtest/gtest.h>

namespace zemlo::service {
namespace {

constexpr int kPort = 47800;

TEST(TestControlAccess, NeedsLoopbackPeerLoopbackHostAndTheHeader) {
    struct Case {
        const char* remote;
        const char* host;
        const char* header;
        int port;
        bool allowed;
    };
    // The port varies by row because a host without a port passes with port 80 but not with kPort.
    // The spaced and mixed-case rows fix that surrounding blanks and letter case do not matter.
    for (const Case& c : {
             Case{"127.0.0.1", "127.0.0.1:47800", "1", kPort, true},
             Case{"127.0.0.1", "localhost:47800", "1", kPort, true},
             Case{"127.0.0.1", "LocalHost:47800", "1", kPort, true},
             Case{"127.0.0.1", "[::1]:47800", "1", kPort, true},
             Case{"127.0.0.1", " 127.0.0.1:47800 ", " 1 ", kPort, true},
             Case{"127.0.0.1", "127.0.0.1", "1", 80, true},
             Case{"127.0.0.1", "localhost:80", "1", 80, true},
             // No header: what a simple cross-origin request looks like.
             Case{"127.0.0.1", "127.0.0.1:47800", "", kPort, false},
             Case{"127.0.0.1", "127.0.0.1:47800", "0", kPort, false},
             Case{"127.0.0.1", "127.0.0.1:47800", "yes", kPort, false},
             // A name that merely resolves to the loopback, another port, no port, tricks.
             Case{"127.0.0.1", "attacker.example:47800", "1", kPort, false},
             Case{"127.0.0.1", "127.0.0.1:47801", "1", kPort, false},
             Case{"127.0.0.1", "127.0.0.1", "1", kPort, false},
             Case{"127.0.0.1", "127.0.0.1:478000", "1", kPort, false},
             Case{"127.0.0.1", "127.0.0.1.attacker.example:47800", "1", kPort, false},
             Case{"127.0.0.1", "localhost.:47800", "1", kPort, false},
             Case{"127.0.0.1", "127.0.0.2:47800", "1", kPort, false},
             Case{"127.0.0.1", "", "1", kPort, false},
             Case{"10.0.0.5", "127.0.0.1:47800", "1", kPort, false},
             Case{"", "127.0.0.1:47800", "1", kPort, false},
         }) {
        // EXPECT_EQ goes on after a failure, so the streamed inputs are what identifies the row.
        EXPECT_EQ(test_control_allowed(c.remote, c.host, c.header, c.port), c.allowed)
            << c.remote << " | " << c.host << " | " << c.header << " | " << c.port;
    }
}

}  // namespace
}  // namespace zemlo::service
