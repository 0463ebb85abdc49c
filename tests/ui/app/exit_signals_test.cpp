// Termination signals become the program's exit request, on the user-interface thread.
#include "app/exit_signals.h"

#include <QTest>

#include <gtest/gtest.h>
#include <signal.h>

#include "fakes.h"

namespace zemlo {
namespace {

TEST(ExitSignals, EachTerminationSignalRequestsTheExitOnTheEventLoop) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        test::CountingExit exit;
        ExitSignals exit_signals(exit);
        ASSERT_TRUE(exit_signals.ok());
        ASSERT_EQ(::raise(signal_number), 0);
        // The handler only records the signal; the request comes from the event loop.
        EXPECT_EQ(exit.requests, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return exit.requests == 1; }, 10000));
        EXPECT_EQ(exit_signals.received(), signal_number);
    }
}

}  // namespace
}  // namespace zemlo
