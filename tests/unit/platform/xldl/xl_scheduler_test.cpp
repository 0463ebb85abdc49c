// The scheduler driving real downloads through the adapter and libxldl.so from a file server
// on 127.0.0.1. The test thread plays the user-interface thread and runs the timer passes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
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
#include "resume_file.h"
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

// Runs the real Scheduler, TaskModel and XlEngine together, with test doubles for the page,
// toasts, clock, settings, trash and questions. A test adds a task, dispatches it and then repeats
// timer_pass, which carries the engine's progress into the task table, the stored list and the
// page. A task's end is noticed in those passes, so a test waits with passes_until; sleeping alone
// would change nothing. The helpers read the table under its lock and return plain values, which
// the tests compare with the files on disk and the requests the server saw.
class XlSchedulerTest : public ::testing::Test {
  protected:
    // The library path is a parameter so that a derived fixture can run the same setup without a
    // library. notice() may be called here because toaster_, which its callback uses, is declared
    // before xl_.
    explicit XlSchedulerTest(fs::path library = XLDL_LIBRARY) : xl_(library, notice()) {}

    void SetUp() override {
        // The result is not checked, because the fixture without a library also comes through here
        // and its init fails.
        xl_.init();
        auto lock = table_.lock();
        table_.set_max_running(5);
    }
    void TearDown() override { xl_.shutdown(); }

    // Turns an engine notice into a toast, so the tests find it in toaster_.toasts in order with
    // the scheduler's own.
    XlEngine::Notice notice() {
        return [this](std::string_view text) {
            toaster_.show_toast(text, true, Toaster::kDefaultSeconds);
        };
    }

    // Adds a task as the router does, on the second engine.
    std::string add(const std::string& path, const std::string& name) {
        return add(server_, path, name);
    }
    std::string add(const zemlo::test::FileServer& server, const std::string& path,
                    const std::string& name, const fs::path& folder = {}) {
        DownloadTask t;
        t.filename = name;
        t.filetype = "1";
        t.filesize = static_cast<std::int64_t>(server.content().size());
        // An empty folder stands for the fixture's own directory.
        t.save_path = folder.empty() ? dir_.path().string() : folder.string();
        t.url = server.url(path);
        t.cookie = "sid=7";
        return model_.add_task(t, true);
    }
    // Returns a copy, which stays usable after the lock is released. An unknown id gives a default
    // task, so a test that needs to know whether the task exists asks has().
    DownloadTask task(const std::string& id) {
        auto lock = table_.lock();
        TaskEntry* e = table_.find_task(id);
        return e ? e->task : DownloadTask{};
    }
    bool running(const std::string& id) {
        auto lock = table_.lock();
        TaskEntry* e = table_.find_task(id);
        // Also false when the task is no longer in the table.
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
            // The pass comes before the check, so the condition sees the state after at least one
            // pass.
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
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used
        // in a function that returns a string.
        EXPECT_EQ(scheduler_.dispatch_once(), id);
        // Waits for progress in the stored list as well, so the pause meets a task whose partial
        // state has reached the disk.
        EXPECT_TRUE(passes_until([&] { return server_.holding() && stored(id).progress > 0; }));
        scheduler_.pause_task(id);
        // pause_task only asks for the stop. The slot is freed in a later pass, once the engine
        // has stopped.
        EXPECT_TRUE(passes_until([&] { return !running(id); }));
        EXPECT_EQ(task(id).status, 2);
        return id;
    }
    DownloadTask stored(const std::string& id) {
        // Opens the list file through a second TaskStore, so the result is what was saved to disk
        // and not what store_ may hold in memory.
        for (auto& t : TaskStore(store_.path()).store_load_all().tasks) {
            if (t.task_id == id) return t;
        }
        return {};
    }

    // The order of the members matters: the later ones are built from the earlier ones.
    // Destruction runs the other way, so the scheduler goes first and the directory with all the
    // files goes last.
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
    // The callback takes a duration and returns at once, so no test time is spent waiting in it.
    Scheduler scheduler_{model_, settings_, log_, toaster_, [](std::chrono::milliseconds) {}};
};

TEST_F(XlSchedulerTest, DownloadRunsToCompletion) {
    std::string id = add("/file/movie", "影片.mp4");
    EXPECT_EQ(scheduler_.dispatch_once(), id);
    // Status 3 is a finished download. The checks below then want the same result in the table, in
    // the stored list and on the page.
    ASSERT_TRUE(passes_until([&] { return task(id).status == 3; }));
    EXPECT_FALSE(running(id));
    EXPECT_EQ(running_count(), 0);
    EXPECT_EQ(sha256(zemlo::test::read_file(dir_ / "影片.mp4")), sha256(server_.content()));
    EXPECT_EQ(stored(id).status, 3);
    EXPECT_EQ(stored(id).progress, 100);
    EXPECT_TRUE(page_shows(set_status_script(id, "3", status_label(3))));
    EXPECT_TRUE(page_shows(set_progress_script(id, 100)));
    // The task's cookie already goes out with the first request.
    EXPECT_EQ(server_.requests().front().cookie, "sid=7");
    EXPECT_TRUE(toaster_.toasts.empty());
}

TEST_F(XlSchedulerTest, FailingUrlIsRetriedRetryNumTimesThenLeftFailed) {
    // One retry means two attempts: the first failure shows the retry notice, the second the final
    // one.
    settings_.retry = 1;
    std::string id = add("/missing", "gone.bin");
    scheduler_.dispatch_once();
    // Waits for the free slot as well as for both toasts, since the checks below also look at the
    // status and the running count.
    ASSERT_TRUE(passes_until([&] { return toaster_.toasts.size() == 2 && !running(id); }));
    EXPECT_EQ(toaster_.toasts[0].text, std::string("gone.bin") + std::string(kRetryNotice));
    EXPECT_EQ(toaster_.toasts[1].text, std::string("gone.bin") + std::string(kFailedNotice));
    EXPECT_EQ(task(id).status, 2);
    EXPECT_EQ(running_count(), 0);
    // Two failures, two log entries with aria2's "resource not found".
    std::string log = os::gb18030_to_utf8(zemlo::test::read_file(dir_ / "down_err.dat"));
    // The log file is in GB18030 and is converted before the search. Position 0 means the first
    // entry opens the file.
    EXPECT_EQ(log.find("下载失败：3\r\n"), 0u);
    // Searching from 1 skips the entry at position 0, so a match must be a second one.
    EXPECT_NE(log.find("下载失败：3\r\n", 1), std::string::npos);
    // Each of the two attempts: the redirect check and the transfer.
    EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(XlSchedulerTest, PausedTaskResumesWhereItStopped) {
    std::string id = paused_task();
    EXPECT_EQ(running_count(), 0);
    // Without this the resumed transfer would be held back again and never reach status 3.
    server_.release();
    scheduler_.start_task(id);
    ASSERT_TRUE(passes_until([&] { return task(id).status == 3; }));
    EXPECT_EQ(sha256(zemlo::test::read_file(dir_ / "p.bin")), sha256(server_.content()));
    std::string range = server_.requests().back().range;
    // An empty range would be a request for the whole file, so it is ruled out before the start
    // offset is checked.
    EXPECT_FALSE(range.empty());
    EXPECT_NE(range.rfind("bytes=0-", 0), 0u);
}

TEST_F(XlSchedulerTest, DeletingAPausedTaskRemovesItsFiles) {
    std::string id = paused_task();
    ASSERT_TRUE(fs::exists(dir_ / "p.bin"));
    ASSERT_TRUE(fs::exists(dir_ / "p.bin.aria2"));
    scheduler_.delete_task(id);
    // A paused task has nothing left to stop, so its entry and files are gone as soon as
    // delete_task returns, without a timer pass.
    EXPECT_FALSE(has(id));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "p.bin.aria2"));
}

TEST_F(XlSchedulerTest, DeletingARunningTaskRemovesItsFilesOnceStopped) {
    std::string id = add("/held/r", "r.bin");
    scheduler_.dispatch_once();
    ASSERT_TRUE(passes_until([&] { return server_.holding() && stored(id).progress > 0; }));
    scheduler_.delete_task(id);
    // A running task is only marked with status 6 at first. Its entry stays until the engine has
    // stopped, and the passes below then remove it together with its files.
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
    // The task takes over the numbered name from the engine's report. The delete below relies on
    // that: with the old name it would hit the user's own file.
    EXPECT_EQ(task(id).filename, "same.1.bin");
    EXPECT_EQ(zemlo::test::read_file(dir_ / "same.bin"), "the user's file");
    scheduler_.delete_task(id);
    EXPECT_FALSE(fs::exists(dir_ / "same.1.bin"));
    EXPECT_EQ(zemlo::test::read_file(dir_ / "same.bin"), "the user's file");
}

// Names of 240 to 255 bytes, and a name the engine numbers: each task keeps its file under a
// name that leaves room for libaria2's resume file and the owner record, so a pause and a
// start resume into the same file (no numbered copy, no written byte fetched again) and a
// delete leaves nothing behind. The cases run side by side, each with a folder and a server
// of its own (whose held replies end with it).
TEST_F(XlSchedulerTest, LongNamesPauseResumeAndDeleteLikeShortOnes) {
    // Repeats whole characters, so the byte count is a multiple of their size: "f", 83 characters
    // of 3 bytes and ".mp4" make 1 + 249 + 4 = 254 bytes.
    auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t k = 0; k < times; ++k) out += piece;
        return out;
    };
    struct Case {
        const char* label;
        std::string name;
        bool taken;   // the user has a file of that name: the engine numbers its own
        bool finish;  // released after the resume and run to its end before the delete
    };
    const std::vector<Case> cases = {
        {"240 bytes", std::string(236, 'a') + ".bin", false, false},
        {"243 bytes", std::string(239, 'b') + ".bin", false, true},
        {"244 bytes", std::string(240, 'c') + ".bin", false, false},
        {"250 bytes", std::string(246, 'd') + ".bin", false, false},
        {"255 bytes", std::string(251, 'e') + ".bin", false, false},
        {"CJK, 254 bytes", "f" + repeat("汉", 83) + ".mp4", false, true},
        {"emoji, 252 bytes", repeat("😀", 62) + ".bin", false, false},
        {"numbered, 240 bytes", std::string(236, 'g') + ".bin", true, false},
    };
    struct Run {
        fs::path folder;
        std::unique_ptr<zemlo::test::FileServer> server;
        std::string id;
        std::string written;            // the name of the file the engine writes
        std::size_t written_bytes = 0;  // as the resume file records them
        std::size_t requests_before_start = 0;
    };
    auto files = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    // Leaves out the resume file and the owner record, so that what remains is the download itself
    // and any copy or user file beside it.
    auto files_but_helpers = [&](const fs::path& folder) {
        std::set<std::string> names = files(folder);
        std::erase_if(names, [](const std::string& name) {
            return name.ends_with(".aria2") || name.ends_with(".xlowner");
        });
        return names;
    };
    auto for_all = [&](auto condition) {
        // The condition must hold for every case after the same pass. One case that is not ready
        // sends all of them through another pass.
        return passes_until([&] {
            for (std::size_t k = 0; k < cases.size(); ++k) {
                if (!condition(k)) return false;
            }
            return true;
        });
    };
    {
        auto lock = table_.lock();
        // There are eight cases and SetUp allows five running tasks. Every case needs a slot at
        // the same time, or its dispatch_once below would not start it.
        table_.set_max_running(static_cast<int>(cases.size()));
    }
    std::vector<Run> runs(cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        Run& r = runs[k];
        r.folder = dir_ / ("case" + std::to_string(k));
        fs::create_directory(r.folder);
        r.server = std::make_unique<zemlo::test::FileServer>(zemlo::test::test_content(2 << 20, 3),
                                                             256 << 10);
        // The user's file must be there before the dispatch, so that the engine finds the name
        // taken and numbers its own.
        if (cases[k].taken) zemlo::test::write_file(r.folder / cases[k].name, "the user's file");
        r.id = add(*r.server, "/held/f", cases[k].name, r.folder);
        ASSERT_EQ(scheduler_.dispatch_once(), r.id);
    }
    // Each server must be holding and each stored task must show progress before the pause, so
    // every case has a partial file to resume.
    ASSERT_TRUE(for_all([&](std::size_t k) {
        return runs[k].server->holding() && stored(runs[k].id).progress > 0;
    }));
    // All pauses are requested first and awaited together, so the cases stop side by side.
    for (const Run& r : runs) scheduler_.pause_task(r.id);
    ASSERT_TRUE(for_all([&](std::size_t k) { return !running(runs[k].id); }));

    // The task names the file its engine writes; the resume file and the owner record are
    // beside it.
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].label);
        const Case& c = cases[k];
        Run& r = runs[k];
        // This can differ from the name given to add, because the engine shortens long names and
        // numbers taken ones. All later checks use the name read here.
        r.written = task(r.id).filename;
        EXPECT_EQ(stored(r.id).filename, r.written);
        EXPECT_TRUE(r.written.ends_with(c.name.substr(c.name.rfind('.'))));
        // A free name of up to 240 bytes is kept as it is. The taken one has 240 bytes too, but
        // gets a number.
        if (c.name.size() <= 240 && !c.taken) {
            EXPECT_EQ(r.written, c.name);
        }
        // Exactly these files may be in the folder, so a stray temporary file or a second copy
        // fails the check.
        std::set<std::string> expected{r.written, r.written + ".aria2", r.written + ".xlowner"};
        if (c.taken) expected.insert(c.name);
        EXPECT_EQ(files(r.folder), expected);
        // Started again, the server sends no more than the first 16 KiB of libaria2's opening
        // request (whose body it leaves unread once the resume file is loaded).
        r.written_bytes =
            static_cast<std::size_t>(zemlo::test::saved_bytes(r.folder / (r.written + ".aria2")));
        EXPECT_GT(r.written_bytes, 0u);
        // The new hold and the request count must both be in place before start_task. Otherwise
        // the restart could run under the old hold, or its first requests could be counted as
        // earlier ones.
        r.server->hold_from(16 << 10);
        r.requests_before_start = r.server->requests().size();
        scheduler_.start_task(r.id);
    }
    // Each resumes at the first byte not written and asks only for bytes after the written
    // ones (beside the redirect check's first byte and the opening request).
    auto ranged = [](const std::string& range) { return !range.empty() && range != "bytes=0-0"; };
    // True once a request made after the restart begins at the first missing byte. With 32768
    // bytes written it looks for a range that starts with "bytes=32768-". Earlier requests are
    // skipped, since they belong to the first run.
    auto resumed = [&](const Run& r) {
        const std::string first = "bytes=" + std::to_string(r.written_bytes) + "-";
        const auto seen = r.server->requests();
        return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(r.requests_before_start),
                           seen.end(),
                           [&](const auto& request) { return request.range.rfind(first, 0) == 0; });
    };
    // The result is kept and asserted only after the next loop, so that a failure first shows,
    // case by case, which ranges were requested.
    const bool all_resumed =
        for_all([&](std::size_t k) { return running(runs[k].id) && resumed(runs[k]); });
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].label);
        const Run& r = runs[k];
        const auto seen = r.server->requests();
        EXPECT_TRUE(resumed(r)) << "written " << r.written_bytes << ", requests "
                                << seen.size() - r.requests_before_start;
        for (std::size_t n = r.requests_before_start; n < seen.size(); ++n) {
            const std::string& range = seen[n].range;
            SCOPED_TRACE(range);
            if (!ranged(range)) continue;
            ASSERT_EQ(range.rfind("bytes=", 0), 0u);
            // substr(6) drops "bytes=" and stoll stops at the dash, so "bytes=32768-65535" gives
            // 32768. A smaller number would mean that written bytes are fetched again.
            EXPECT_GE(std::stoll(range.substr(6)), static_cast<long long>(r.written_bytes));
        }
        // Only these cases run to the end. The others stay held, so the delete below meets tasks
        // that are still running.
        if (cases[k].finish) r.server->release();
    }
    ASSERT_TRUE(all_resumed);
    ASSERT_TRUE(
        for_all([&](std::size_t k) { return !cases[k].finish || task(runs[k].id).status == 3; }));
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].label);
        const Run& r = runs[k];
        if (cases[k].finish) {
            EXPECT_EQ(sha256(zemlo::test::read_file(r.folder / r.written)),
                      sha256(r.server->content()));
        }
        // The resume must keep the name: a second claim under another number would show up here.
        EXPECT_EQ(task(r.id).filename, r.written);
        std::set<std::string> kept{r.written};  // no numbered copy beside it
        if (cases[k].taken) kept.insert(cases[k].name);
        EXPECT_EQ(files_but_helpers(r.folder), kept);
        scheduler_.delete_task(r.id);
    }
    // Held tasks leave the table only after their engine has stopped, so the folders are checked
    // once every entry is gone.
    ASSERT_TRUE(for_all([&](std::size_t k) { return !has(runs[k].id); }));
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].label);
        // Only the user's own file may survive the delete. The download, its resume file and its
        // owner record must all be gone.
        EXPECT_EQ(files(runs[k].folder),
                  cases[k].taken ? std::set<std::string>{cases[k].name} : std::set<std::string>{});
    }
}

class XlSchedulerWithoutLibraryTest : public XlSchedulerTest {
  protected:
    // Nothing exists at this path, so the engine's init fails and every task it creates reports
    // the missing library.
    XlSchedulerWithoutLibraryTest() : XlSchedulerTest("/nonexistent/libxldl.so") {}
};

TEST_F(XlSchedulerWithoutLibraryTest, TasksFailWithTheMissingLibraryCode) {
    // With no retries the first failure is final, so one dispatch and one pass are enough to see
    // the whole course.
    settings_.retry = 0;
    std::string id = add("/file/x", "x.bin");
    scheduler_.dispatch_once();
    scheduler_.timer_pass();
    EXPECT_FALSE(running(id));
    EXPECT_EQ(task(id).status, 2);
    // The engine's notice about the library comes first, then the scheduler's notice that the task
    // failed.
    ASSERT_EQ(toaster_.toasts.size(), 2u);
    EXPECT_EQ(toaster_.toasts[0].text, kXlLibraryMissingNotice);
    EXPECT_EQ(toaster_.toasts[1].text, std::string("x.bin") + std::string(kFailedNotice));
    std::string log = os::gb18030_to_utf8(zemlo::test::read_file(dir_ / "down_err.dat"));
    // 2001 is the adapter's own code for the missing library; no aria2 transfer took place.
    EXPECT_EQ(log.find("下载失败：2001\r\n"), 0u);
    // The task failed before anything was sent, not even the redirect check.
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace zemlo::download
