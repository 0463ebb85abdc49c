// Ends the real Zemlo 50 times while its page queries it without pause: every end must be a
// clean exit (code 0), whichever signal asks for it and whatever the page's queries, AJAX
// answers and page scripts are doing at that moment. The page is the shortest one that keeps
// the host busy: it starts one exchange that never ends and then raises AJAX queries every few
// milliseconds, so queries, answers and scripts are in flight at every moment of the exit.
// Two programs run at once, each on a folder and a service of its own, to keep the test short.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <memory>
#include <thread>

#include "support/program_install.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/trickling_service.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::ProgramRun;

constexpr int kQuits = 50;
constexpr int kLanes = 2;

constexpr char kQueryingPage[] = R"HTML(<!doctype html><html><body><script>
var n = 0;
window.zemloQuery({request: 'zmlo://ajax/s||api/slow||null||user_id=1'});
(function tick() {
  for (var i = 0; i < 4; i++) {
    window.zemloQuery({request: 'zmlo://ajax/q' + (n++) + '||api/quick||null||user_id=1'});
  }
  setTimeout(tick, 5);
})();
</script></body></html>)HTML";

// One program's folder and its service; quits run one after another in a lane.
struct Lane {
    std::unique_ptr<test::TricklingService> service;
    std::filesystem::path run;
    std::string failures;
};

void run_lane(Lane& lane, int first, int step, const std::filesystem::path& dir) {
    // The exit paths a signal takes; the menu's 退出 and the session's logout end the event
    // loop the same way and run the same exit order.
    constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
    const std::vector<std::string> env = test::web_engine_env();
    for (int quit = first; quit < kQuits; quit += step) {
        const int before = lane.service->started();
        const std::filesystem::path err = dir / ("quit" + std::to_string(quit) + ".err");
        ProgramRun zemlo(lane.run / "Zemlo", {}, err, env);
        if (!ProgramRun::wait_until([&] { return lane.service->started() > before; }, 90s)) {
            lane.failures +=
                "quit " + std::to_string(quit) + ": the page never queried\n" + zemlo.stderr_text();
            return;
        }
        // The queries go on meanwhile; the exit meets them at a different moment each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * (quit % 6)));
        const int signal = kSignals[static_cast<std::size_t>(quit) % kSignals.size()];
        ::kill(zemlo.pid(), signal);
        const std::optional<int> code = zemlo.wait_exit(90s);
        if (code != 0) {
            lane.failures += "quit " + std::to_string(quit) + " by signal " +
                             std::to_string(signal) + " ended with " +
                             (code ? std::to_string(*code) : std::string("no end")) + "\n" +
                             zemlo.stderr_text();
            return;
        }
    }
}

TEST(QuitWhileQueried, FiftyQuitsWhileThePageQueriesAllEndCleanly) {
    test::TempDir dir;
    std::array<Lane, kLanes> lanes;
    for (int i = 0; i < kLanes; ++i) {
        Lane& lane = lanes[static_cast<std::size_t>(i)];
        lane.service = std::make_unique<test::TricklingService>(
            std::vector<std::string>{"/api/slow"}, kQueryingPage);
        lane.run = test::install_program(dir / ("run" + std::to_string(i)), ZEMLO_PROGRAM);
        test::write_file(lane.run / "installation",
                         "[service]\nbase_url=" + lane.service->base_url() + "\n");
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kLanes; ++i) {
        threads.emplace_back(
            [&, i] { run_lane(lanes[static_cast<std::size_t>(i)], i, kLanes, dir.path()); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Lane& lane : lanes) EXPECT_EQ(lane.failures, "");
}

}  // namespace
}  // namespace zemlo
