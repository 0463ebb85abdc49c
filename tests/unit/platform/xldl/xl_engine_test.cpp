// The adapter on the real libxldl.so (loaded from its build path) and on libraries that are
// missing or incomplete.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/xl_engine.h"
#include "file_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo::download {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::FileServer;
using test::TempDir;

using zemlo::test::sha256;

// Takes XlEngine tasks through their life (create, start, poll with query, then finish, recreate
// or discard) and checks the reports, the files on disk and the requests the server saw. The first
// test needs no server, because its libraries cannot be used. The others share a fixture that
// starts the engine before each test and shuts it down after it, and a derived fixture begins with
// a task stopped halfway. A transfer runs beside the test, so a state is polled for before
// anything that depends on it is checked.
TEST(XlEngineUnavailableTest, TasksFailWithACodeAndOneNotice) {
    struct Case {
        const char* name;
        fs::path library;
        std::int32_t code;
        std::string_view notice;
    };
    const Case cases[] = {
        {"missing library", "/nonexistent/libxldl.so", kXlLibraryMissing, kXlLibraryMissingNotice},
        {"library without the XL_ functions", XLDL_PARTIAL_LIBRARY, kXlFunctionMissing,
         kXlFunctionMissingNotice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> notices;
        XlEngine engine(c.library, [&](std::string_view text) { notices.emplace_back(text); });
        EXPECT_FALSE(engine.init());
        std::unique_ptr<EngineTask> task = engine.create({"http://127.0.0.1:9/a", "a", "/tmp", "", "t1"});
        // A task is handed out even though init failed, so the failure reaches the caller through
        // query, like that of any other task.
        ASSERT_NE(task, nullptr);
        engine.start(*task);
        EngineReport report = engine.query(*task);
        EXPECT_TRUE(report.valid);
        EXPECT_EQ(report.state, EngineState::Failed);
        EXPECT_EQ(report.failure_code, c.code);
        // Every other operation is harmless.
        engine.recreate(*task, {"http://127.0.0.1:9/a", "a", "/tmp", "", "t1"});
        engine.stop(*task);
        engine.discard(*task, {"http://127.0.0.1:9/a", "a", "/tmp", "", "t1"});
        engine.finish(*task);
        engine.shutdown();
        EXPECT_EQ(engine.unavailable_code(), c.code);
        // Exactly one notice after init and all the calls above: it is not repeated for each
        // operation.
        EXPECT_EQ(notices, std::vector<std::string>{std::string(c.notice)});
    }
}

class XlEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(engine_.init()); }
    void TearDown() override { engine_.shutdown(); }

    EngineTaskSpec spec(const std::string& path, const std::string& name) const {
        return {server_.url(path), name, dir_.path().string(), "sid=1", "task-" + name};
    }
    // Polls until the report is in `state`; returns the last report.
    EngineReport wait_for(EngineTask& task, EngineState state) {
        // When the wait gives up, this is still the last report seen, so callers check the state
        // themselves.
        EngineReport last;
        eventually([&] {
            last = engine_.query(task);
            return last.valid && last.state == state;
        });
        return last;
    }

    TempDir dir_;
    FileServer server_{test::test_content(2 << 20, 11), 128 << 10};
    std::vector<std::string> notices_;
    // Declared last, so it is destroyed before notices_, which its callback writes to.
    XlEngine engine_{XLDL_LIBRARY, [this](std::string_view t) { notices_.emplace_back(t); }};
};

// Before start a task already has a valid report, with state Stopped and 0 percent.
TEST_F(XlEngineTest, NewTaskReportsStopped) {
    auto task = engine_.create(spec("/file/n", "n.bin"));
    EngineReport report = engine_.query(*task);
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(report.state, EngineState::Stopped);
    EXPECT_EQ(report.percent, 0);
}

TEST_F(XlEngineTest, DownloadsToCompletionAndFinishes) {
    auto task = engine_.create(spec("/file/c", "c.bin"));
    engine_.start(*task);
    EngineReport report = wait_for(*task, EngineState::Completed);
    ASSERT_EQ(report.state, EngineState::Completed);
    EXPECT_EQ(report.percent, 100);
    EXPECT_EQ(report.file_name, "");  // written under the task's own name
    EXPECT_EQ(sha256(test::read_file(dir_ / "c.bin")), sha256(server_.content()));
    engine_.finish(*task);
    auto& xl = static_cast<XlEngineTask&>(*task);
    // finish gives up the library's handle and zeroes the info record, but leaves the downloaded
    // file in place.
    EXPECT_EQ(xl.xl_handle, 0u);
    EXPECT_EQ(xl.info_record.stat(), 0);
    EXPECT_TRUE(fs::exists(dir_ / "c.bin"));
    EXPECT_TRUE(notices_.empty());
}

TEST_F(XlEngineTest, ReportsTheNumberedNameWhenTheTargetExisted) {
    test::write_file(dir_ / "c.bin", "older file");
    auto task = engine_.create(spec("/file/c", "c.bin"));
    engine_.start(*task);
    EngineReport report = wait_for(*task, EngineState::Completed);
    // c.bin was taken, so the download went to c.1.bin. The report names the file only when it
    // differs from the task's own name.
    EXPECT_EQ(report.file_name, "c.1.bin");
    EXPECT_EQ(test::read_file(dir_ / "c.bin"), "older file");
}

TEST_F(XlEngineTest, FailingUrlReportsFailedWithTheEngineCode) {
    auto task = engine_.create(spec("/missing", "m.bin"));
    engine_.start(*task);
    EngineReport report = wait_for(*task, EngineState::Failed);
    ASSERT_EQ(report.state, EngineState::Failed);
    // aria2's code for "resource not found", passed on unchanged.
    EXPECT_EQ(report.failure_code, 3);
}

class XlEnginePausedTest : public XlEngineTest {
  protected:
    void SetUp() override {
        // The base fixture must run first: it initialises the engine that create needs.
        XlEngineTest::SetUp();
        task_ = engine_.create(spec("/held/p", "p.bin"));
        engine_.start(*task_);
        // Stopped once part of the file is written and the rest is held back.
        ASSERT_TRUE(
            eventually([&] { return server_.holding() && engine_.query(*task_).percent > 0; }));
        engine_.stop(*task_);
        // stop takes effect later, so the tests may touch the task and its files only after
        // Stopped is reported.
        ASSERT_EQ(wait_for(*task_, EngineState::Stopped).state, EngineState::Stopped);
    }
    std::unique_ptr<EngineTask> task_;
};

TEST_F(XlEnginePausedTest, RecreatedTaskResumesToTheSameFile) {
    // Lifts the hold before the restart, or the resumed transfer would be held back again.
    server_.release();
    std::uint32_t old_handle = static_cast<XlEngineTask&>(*task_).xl_handle;
    engine_.recreate(*task_, spec("/held/p", "p.bin"));
    // The recreated task has a new handle, so the resume rests on what is kept beside the target
    // file and not on the old library task.
    EXPECT_NE(static_cast<XlEngineTask&>(*task_).xl_handle, old_handle);
    engine_.start(*task_);
    ASSERT_EQ(wait_for(*task_, EngineState::Completed).state, EngineState::Completed);
    EXPECT_EQ(sha256(test::read_file(dir_ / "p.bin")), sha256(server_.content()));
    // rfind(text, 0) gives 0 only when the range starts with that text. "bytes=0-" would mean a
    // start from the first byte, while "bytes=131072-" gives npos and passes.
    EXPECT_NE(server_.requests().back().range.rfind("bytes=0-", 0), 0u);
}

TEST_F(XlEnginePausedTest, DiscardRemovesEveryFileOfTheDownload) {
    // Both files must be there first, or their absence after discard would prove nothing.
    ASSERT_TRUE(fs::exists(dir_ / "p.bin"));
    ASSERT_TRUE(fs::exists(dir_ / "p.bin.aria2"));
    engine_.discard(*task_, spec("/held/p", "p.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin.aria2"));
    EXPECT_FALSE(engine_.query(*task_).valid);
}

TEST_F(XlEnginePausedTest, DiscardAfterStopRemovesEveryFileOfTheDownload) {
    // SetUp has already seen the task stop, so the files are expected to be gone as soon as the
    // call returns, with no polling.
    engine_.discard_after_stop(*task_, spec("/held/p", "p.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin.aria2"));
}

}  // namespace
}  // namespace zemlo::download
