// A thread that cannot be created fails the task that needed it, never the program. The
// system's limit is reached by capping the address space (no room for a new thread's stack)
// in a child process that runs only the statement.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "download/http_engine.h"
#include "support/temp_dir.h"

namespace zemlo::download {
namespace {

using namespace std::chrono_literals;

// Caps the address space a little above what the process uses now, for the life of the object.
class AddressSpaceCap {
  public:
    AddressSpaceCap() {
        ::getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlimit cap = saved_;
        cap.rlim_cur = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
        ::setrlimit(RLIMIT_AS, &cap);
    }
    ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &saved_); }

  private:
    rlimit saved_{};
};

// Exit status of the child: 0 when the start failed the task with kHttpFailThread.
int start_without_threads() {
    test::TempDir dir;
    HttpEngineOptions options;
    options.pool_threads = 1;
    HttpEngine engine(options);  // its own threads exist before the cap
    const std::int32_t index =
        engine.http_create("http://127.0.0.1:1/a.bin", "", "a.bin", dir.path().string());
    {
        AddressSpaceCap cap;
        try {
            std::thread probe([] {});
            probe.join();
            return 3;  // the cap did not stop thread creation: nothing was tested
        } catch (const std::system_error&) {
        }
        engine.http_start(index);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const HttpTaskStatus s = engine.http_query(index);
        if (s.state == HttpTaskState::Aborted) return s.fail_code == kHttpFailThread ? 0 : 4;
        std::this_thread::sleep_for(10ms);
    }
    return 5;
}

TEST(ThreadLimit, AStartWithoutAThreadFailsThatTaskOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(start_without_threads()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zemlo::download
