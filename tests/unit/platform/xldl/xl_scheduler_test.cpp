// The scheduler driving real downloads through the adapter and libxldl.so from a file server
// on 127.0.0.1. The test thread plays the user-interface thread and runs the timer passes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "download/failure_log.h"
#include "download/page_scripts.h"
#include "download/scheduler.h"
#include "download/task_model.h"
#include "download/task_store.h"
#include "download/task_table.h"
#include "download/xl_engine.h"
#include "download_fakes.h"
#include "eventually.h"
#include "file_server.h"
#include "platform/os/text_codec.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo::download {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;
using test::FolderTrash;
using test::FakeSettings;
using test::RecordingPage;
using test::RecordingToaster;
using test::ScriptedEngine;
using test::ScriptedQuestion;

using zemlo::test::sha256;

class XlSchedulerTest : public ::testing::Test {
  protected:
    explicit XlSchedulerTest(fs::path library = XLDL_LIBRARY) : xl_(library, notice()) {}

    void SetUp() override {
        xl_.init();
        auto lock = table_.lock();
        table_.set_max_running(5);
    }
    void TearDown() override { xl_.shutdown(); }

    XlEngine::Notice notice() {
        return [this](std::string_view text) {
            toaster_.show_toast(text, true, Toaster::kDefaultSeconds);
        };
    }

    // Adds a task as the router does, on the second engine.
    std::string add(const std::string& path, const std::string& name) {
        DownloadTask t;
        t.filename = name;
        t.filetype = "1";
        t.filesize = static_cast<std::int64_t>(server_.content().size());
        t.save_path = dir_.path().string();
        t.url = server_.url(path);
        t.cookie = "sid=7";
        return model_.add_task(t, true);
    }
    DownloadTask task(const std::string& id) {
        auto lock = table_.lock();
        TaskEntry* e = table_.find_task(id);
        return e ? e->task : DownloadTask{};
    }
    bool running(const std::string& id) {
        auto lock = table_.lock();
        TaskEntry* e = table_.find_task(id);
        return e && e->slot.running;
    }
    bool has(const std::string& id) {
        auto lock = table_.lock();
        return table_.find_task(id) != nullptr;
    }
    int running_count() {
        auto lock = table_.lock();
        return table_.running_count();
    }
    // Runs timer passes until `condition` holds.
    template <typename Condition>
    bool passes_until(Condition condition) {
        return zemlo::test::eventually([&] {
            scheduler_.timer_pass();
            return condition();
        });
    }
    bool page_shows(const std::string& script) {
        return std::find(page_.scripts.begin(), page_.scripts.end(), script) != page_.scripts.end();
    }
    // Starts the held download and pauses it once part of it is written.
    std::string paused_task() {
        std::string id = add("/held/p", "p.bin");
        EXPECT_EQ(scheduler_.dispatch_once(), id);
        EXPECT_TRUE(passes_until([&] { return server_.holding() && stored(id).progress > 0; }));
        scheduler_.pause_task(id);
        EXPECT_TRUE(passes_until([&] { return !running(id); }));
        EXPECT_EQ(task(id).status, 2);
        return id;
    }
    DownloadTask stored(const std::string& id) {
        for (auto& t : TaskStore(store_.path()).store_load_all().tasks) {
            if (t.task_id == id) return t;
        }
        return {};
    }

    zemlo::test::TempDir dir_;
    zemlo::test::FileServer server_{zemlo::test::test_content(3 << 20, 5), 256 << 10};
    TaskTable table_;
    TaskStore store_{dir_ / "down_list.dat"};
    FakeSettings settings_;
    RecordingPage page_;
    RecordingToaster toaster_;
    FakeClock clock_;
    XlEngine xl_;
    ScriptedEngine http_;
    FolderTrash trash_{dir_ / "trash"};
    ScriptedQuestion question_;
    TaskModel model_{{table_, store_, EngineSet{&xl_, &http_}, settings_, page_, toaster_, clock_,
                      trash_, question_}};
    FailureLog log_{dir_ / "down_err.dat", clock_};
    Scheduler scheduler_{model_, settings_, log_, toaster_, [](std::chrono::milliseconds) {}};
};

TEST_F(XlSchedulerTest, DownloadRunsToCompletion) {
    std::string id = add("/file/movie", "影片.mp4");
    EXPECT_EQ(scheduler_.dispatch_once(), id);
    ASSERT_TRUE(passes_until([&] { return task(id).status == 3; }));
    EXPECT_FALSE(running(id));
    EXPECT_EQ(running_count(), 0);
    EXPECT_EQ(sha256(zemlo::test::read_file(dir_ / "影片.mp4")), sha256(server_.content()));
    EXPECT_EQ(stored(id).status, 3);
    EXPECT_EQ(stored(id).progress, 100);
    EXPECT_TRUE(page_shows(set_status_script(id, "3", status_label(3))));
    EXPECT_TRUE(page_shows(set_progress_script(id, 100)));
    EXPECT_EQ(server_.requests().front().cookie, "sid=7");
    EXPECT_TRUE(toaster_.toasts.empty());
}

TEST_F(XlSchedulerTest, FailingUrlIsRetriedRetryNumTimesThenLeftFailed) {
    settings_.retry = 1;
    std::string id = add("/missing", "gone.bin");
    scheduler_.dispatch_once();
    ASSERT_TRUE(passes_until([&] { return toaster_.toasts.size() == 2 && !running(id); }));
    EXPECT_EQ(toaster_.toasts[0].text, std::string("gone.bin") + std::string(kRetryNotice));
    EXPECT_EQ(toaster_.toasts[1].text, std::string("gone.bin") + std::string(kFailedNotice));
    EXPECT_EQ(task(id).status, 2);
    EXPECT_EQ(running_count(), 0);
    // Two failures, two log entries with aria2's "resource not found".
    std::string log = os::gb18030_to_utf8(zemlo::test::read_file(dir_ / "down_err.dat"));
    EXPECT_EQ(log.find("下载失败：3\r\n"), 0u);
    EXPECT_NE(log.find("下载失败：3\r\n", 1), std::string::npos);
    // Each of the two attempts: the redirect check and the transfer.
    EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(XlSchedulerTest, PausedTaskResumesWhereItStopped) {
    std::string id = paused_task();
    EXPECT_EQ(running_count(), 0);
    server_.release();
    scheduler_.start_task(id);
    ASSERT_TRUE(passes_until([&] { return task(id).status == 3; }));
    EXPECT_EQ(sha256(zemlo::test::read_file(dir_ / "p.bin")), sha256(server_.content()));
    std::string range = server_.requests().back().range;
    EXPECT_FALSE(range.empty());
    EXPECT_NE(range.rfind("bytes=0-", 0), 0u);
}

TEST_F(XlSchedulerTest, DeletingAPausedTaskRemovesItsFiles) {
    std::string id = paused_task();
    ASSERT_TRUE(fs::exists(dir_ / "p.bin"));
    ASSERT_TRUE(fs::exists(dir_ / "p.bin.aria2"));
    scheduler_.delete_task(id);
    EXPECT_FALSE(has(id));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin.aria2"));
}

TEST_F(XlSchedulerTest, DeletingARunningTaskRemovesItsFilesOnceStopped) {
    std::string id = add("/held/r", "r.bin");
    scheduler_.dispatch_once();
    ASSERT_TRUE(passes_until([&] { return server_.holding() && stored(id).progress > 0; }));
    scheduler_.delete_task(id);
    EXPECT_EQ(task(id).status, 6);
    ASSERT_TRUE(passes_until([&] { return !has(id); }));
    EXPECT_EQ(running_count(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "r.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "r.bin.aria2"));
}

TEST_F(XlSchedulerTest, NumberedNameIsAdoptedAndTheOlderFileKept) {
    zemlo::test::write_file(dir_ / "same.bin", "the user's file");
    std::string id = add("/file/same", "same.bin");
    scheduler_.dispatch_once();
    ASSERT_TRUE(passes_until([&] { return task(id).status == 3; }));
    EXPECT_EQ(task(id).filename, "same.1.bin");
    EXPECT_EQ(zemlo::test::read_file(dir_ / "same.bin"), "the user's file");
    scheduler_.delete_task(id);
    EXPECT_FALSE(fs::exists(dir_ / "same.1.bin"));
    EXPECT_EQ(zemlo::test::read_file(dir_ / "same.bin"), "the user's file");
}

class XlSchedulerWithoutLibraryTest : public XlSchedulerTest {
  protected:
    XlSchedulerWithoutLibraryTest() : XlSchedulerTest("/nonexistent/libxldl.so") {}
};

TEST_F(XlSchedulerWithoutLibraryTest, TasksFailWithTheMissingLibraryCode) {
    settings_.retry = 0;
    std::string id = add("/file/x", "x.bin");
    scheduler_.dispatch_once();
    scheduler_.timer_pass();
    EXPECT_FALSE(running(id));
    EXPECT_EQ(task(id).status, 2);
    ASSERT_EQ(toaster_.toasts.size(), 2u);
    EXPECT_EQ(toaster_.toasts[0].text, kXlLibraryMissingNotice);
    EXPECT_EQ(toaster_.toasts[1].text, std::string("x.bin") + std::string(kFailedNotice));
    std::string log = os::gb18030_to_utf8(zemlo::test::read_file(dir_ / "down_err.dat"));
    EXPECT_EQ(log.find("下载失败：2001\r\n"), 0u);
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace zemlo::download
