// The download manager as the program builds it: the stored list and each timer pass reach the
// page in one script run, a reload resends the rows without adding tasks twice, the router's
// requests reach the task model and the player, and the exit stops every running task.
#include "download/download_manager.h"

#include <gtest/gtest.h>

#include "download/task_store.h"
#include "download_fakes.h"
#include "support/temp_dir.h"

namespace zemlo::download::test {
namespace {

// Runs a DownloadManager on fakes and judges it by what they recorded, mainly the scripts kept by
// RecordingPage. Tests that need a stored list write it before build(), because the manager starts
// loading it when it is built; wait_for_load() ends that load, but the page work it posted stays
// queued until run_posted(). Tasks start when a test calls dispatch_once(), as build() stops the
// dispatcher. Checks count calls inside one script and scripts overall, so a batch shows up as
// many calls in a single run.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The manager is declared last and so destroyed first, while the table, the fakes and the sleeps
// vector its callback writes to still exist.
struct DownloadManagerTest : ::testing::Test {
    zemlo::test::TempDir dir;
    TaskTable table;
    ScriptedEngine second;
    FakeSettings settings;  // engine "xl": the scripted engine
    RecordingPage page;
    RecordingToaster toaster;
    FakeClock clock;
    RecordingLauncher launcher;
    FolderTrash trash{dir / "trash"};
    ScriptedQuestion question;
    ManualUiThread ui;
    std::vector<std::chrono::milliseconds> sleeps;
    std::unique_ptr<DownloadManager> manager;

    // Called a second time, this would construct the new manager before destroying the old one, so
    // a test that rebuilds resets the pointer first.
    void build() {
        manager = std::make_unique<DownloadManager>(DownloadManager::Collaborators{
            .table = table,
            .second_engine = second,
            .settings = settings,
            .page = page,
            .toaster = toaster,
            .clock = clock,
            .launcher = launcher,
            .trash = trash,
            .question = question,
            .task_list = dir / "down_list.dat",
            .failure_log = dir / "down_err.dat",
            .segments_per_task = {},
            .retries_per_failure = {},
            .segment_threads = 8,
            .pump_events = {},
            .ui_thread = ui,
            .sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); }});
        // The test starts tasks itself.
        manager->scheduler().stop_dispatcher();
    }
    // Builds the manager and lets its stored-list load end.
    void build_loaded() {
        // After the wait the table holds the stored tasks, but rows posted for the page still sit
        // in the ui queue.
        build();
        manager->wait_for_load();
    }
    // Appends through a separate TaskStore on the manager's own list path, so the record is loaded
    // only if this runs before build(). The id also gives the file name: "t1" is stored as
    // "t1.mp4".
    void store(const std::string& id, std::int32_t status, std::int32_t progress = 0) {
        DownloadTask t;
        t.task_id = id;
        t.filename = id + ".mp4";
        t.filetype = "1";
        t.filesize = 1024;
        t.save_path = dir.path().string();
        t.url = "http://127.0.0.1/" + id;
        t.status = status;
        t.progress = progress;
        TaskStore(dir / "down_list.dat").store_add(t);
    }
    // Takes the table's lock for the count, as the manager works on the same table from other
    // threads.
    std::size_t task_count() {
        auto lock = table.lock();
        return table.task_count();
    }
};

TEST_F(DownloadManagerTest, TheStoredListReachesThePageInOneScriptInStoreOrder) {
    constexpr int kTasks = 300;
    // Only t1 differs: it is saved with status 1 and progress 40, the others with -1 and 0.
    for (int i = 0; i < kTasks; ++i) store("t" + std::to_string(i), i == 1 ? 1 : -1, i == 1 ? 40 : 0);
    build_loaded();
    // Loaded with the window, before the page was ready: no row yet.
    EXPECT_EQ(task_count(), std::size_t(kTasks));
    // The load's posted work runs here while the page is not ready, so it must leave the scripts
    // empty; the rows then have to come from document_ready().
    ui.run_posted();
    EXPECT_TRUE(page.scripts.empty());

    manager->document_ready();
    ASSERT_EQ(page.scripts.size(), 1u);
    const std::string& script = page.scripts[0];
    EXPECT_EQ(count(script, "download_home.add_list("), std::size_t(kTasks));
    // The closing quote belongs to the pattern: without it "t1" would also match t10 or t100.
    // Comparing the positions of t0, t1 and t299 checks the order.
    EXPECT_LT(script.find(R"(add_list("t0")"), script.find(R"(add_list("t1")"));
    EXPECT_LT(script.find(R"(add_list("t1")"), script.find(R"(add_list("t299")"));
    // The task saved as downloading is shown paused, with its progress.
    EXPECT_NE(script.find(R"(download_home.set_status("t1","2","暂停中"))"), std::string::npos);
    EXPECT_NE(script.find(R"(download_home.set_progress("t1","40"))"), std::string::npos);
    EXPECT_EQ(task_count(), std::size_t(kTasks));

    // A reload of the page: the rows again, no task twice.
    manager->document_ready();
    // Just one more script, and task_count() below stays at 300: the resend reads the table and
    // adds nothing to it.
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_EQ(count(page.scripts[1], "download_home.add_list("), std::size_t(kTasks));
    EXPECT_NE(page.scripts[1].find(R"(download_home.set_progress("t1","40"))"), std::string::npos);
    EXPECT_EQ(task_count(), std::size_t(kTasks));
}

TEST_F(DownloadManagerTest, ATimerPassReachesThePageInOneScript) {
    build_loaded();
    manager->document_ready();
    for (int i = 0; i < 5; ++i) {
        bridge::AddTaskRequest request;
        request.file_name = "f" + std::to_string(i) + ".bin";
        request.save_path = dir.path().string();
        request.url = "http://127.0.0.1/" + request.file_name;
        manager->add_task(request);
    }
    // dispatch_once() returns an empty value when it starts nothing, which ends the loop with all
    // five tasks running.
    while (!manager->scheduler().dispatch_once().empty()) {
    }
    ASSERT_EQ(manager->running_count(), 5);
    // report() creates a valid Running entry on first use, so only the changed numbers need
    // setting; the engine's next query for f2.bin returns them.
    second.report("f2.bin").percent = 30;
    second.report("f2.bin").speed = 2048;
    // Taken after the adds and starts, whose own scripts would otherwise be counted as the timer
    // pass's.
    const std::size_t before = page.scripts.size();

    manager->timer_pass();
    ASSERT_EQ(page.scripts.size(), before + 1);
    const std::string& script = page.scripts.back();
    EXPECT_EQ(count(script, "download_home.set_status("), 5u);
    EXPECT_EQ(count(script, "download_home.set_progress("), 5u);
    EXPECT_EQ(count(script, "download_home.set_speed("), 5u);
    EXPECT_NE(script.find(R"(download_home.set_speed(")"), std::string::npos);
    // The ids were not kept, so the patterns match just the end of a call: the value 30 for
    // f2.bin, and below it 2048 / 1024 shown as 2K/S.
    EXPECT_NE(script.find(R"(","30"))"), std::string::npos);
    EXPECT_NE(script.find(R"(","2K/S"))"), std::string::npos);
}

TEST_F(DownloadManagerTest, RouterRequestsReachTheModelAndThePlayer) {
    build_loaded();
    manager->document_ready();
    bridge::AddTaskRequest request;
    request.save_path = dir.path().string();
    request.file_name = "电影.mkv";
    request.file_type = "1";
    request.file_size = 1536;
    request.url = "http://127.0.0.1/m";
    request.cookie = "sid=7";
    const std::string id = manager->add_task(request);

    {
        // The entry pointer is used only inside this scope, while the lock is held; the lock is
        // released before the manager is called again.
        auto lock = table.lock();
        const TaskEntry* entry = table.find_task(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->task.filename, "电影.mkv");
        EXPECT_EQ(entry->task.url, "http://127.0.0.1/m");
        EXPECT_EQ(entry->task.cookie, "sid=7");
        EXPECT_EQ(entry->slot.engine_kind, "xl");
    }
    // The size is shown in units of 1024: 1536 / 1024 gives 1.5KB.
    EXPECT_EQ(page.scripts.back(),
              R"(download_home.add_list(")" + id + R"(","电影.mkv","1.5KB","1"))");
    // Stored for the next run.
    auto stored = TaskStore(dir / "down_list.dat").store_load_all().tasks;
    // Read by a new TaskStore, so this checks the file and not the manager's memory.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].task_id, id);

    manager->play("a.mp4", "http://127.0.0.1/a.mp4", "k=v");
    EXPECT_EQ(launcher.calls, std::vector<std::string>{"play a.mp4|http://127.0.0.1/a.mp4|k=v"});
}

TEST_F(DownloadManagerTest, TheEngineSettingChoosesTheEngine) {
    build_loaded();
    manager->document_ready();
    bridge::AddTaskRequest request;
    request.save_path = dir.path().string();
    request.file_name = "a.bin";
    request.url = "http://127.0.0.1:9/a.bin";
    // The setting is changed between two adds of the same request, so it must be read at each add
    // and not once when the manager is built.
    settings.engine_value = "http";
    const std::string http_id = manager->add_task(request);
    settings.engine_value = "xl";
    const std::string xl_id = manager->add_task(request);

    auto lock = table.lock();
    EXPECT_EQ(table.find_task(http_id)->slot.engine_kind, "http");
    EXPECT_EQ(table.find_task(xl_id)->slot.engine_kind, "xl");
    // Both tasks are named a.bin, yet one create is recorded: the "http" task went to another
    // engine. The create comes with the add, before any dispatcher cycle.
    EXPECT_EQ(second.calls, std::vector<std::string>{"create a.bin"});
}

TEST_F(DownloadManagerTest, ExitStopsEveryRunningTaskAndWaits) {
    build_loaded();
    manager->document_ready();
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        bridge::AddTaskRequest request;
        request.save_path = dir.path().string();
        request.file_name = name;
        manager->add_task(request);
    }
    // Each cycle starts one task, so a.bin and b.bin run while c.bin still waits and must get no
    // stop.
    manager->scheduler().dispatch_once();
    manager->scheduler().dispatch_once();
    // Drops the create and start calls, leaving only what the exit does.
    second.calls.clear();
    bool hidden = false;

    manager->stop_all_on_exit([&] { hidden = true; });
    EXPECT_TRUE(hidden);
    EXPECT_EQ(second.calls, (std::vector<std::string>{"stop a.bin", "stop b.bin"}));
    // The injected sleep records the 3000 ms without waiting. A single entry shows one shared
    // wait, not one for each task.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
}

// The stored list is loaded once, with the window, off the user-interface thread; its rows reach
// the page batch by batch once the page is ready, one script run per batch, each row once.
TEST_F(DownloadManagerTest, TheStoredListLoadsWithTheWindowAndEachBatchIsOneScript) {
    // One full batch plus 7 tasks gives two batches, hence the two posted pieces and two scripts
    // expected below.
    const int kTasks = static_cast<int>(TaskModel::kLoadBatch) + 7;
    std::string bytes;
    for (int i = 0; i < kTasks; ++i) {
        DownloadTask t;
        t.task_id = "t" + std::to_string(i);
        t.filename = t.task_id + ".mp4";
        t.save_path = dir.path().string();
        t.status = 2;
        // The records are joined and written in one go, which gives the same kind of list file
        // without a store call for each task.
        bytes += TaskStore::encode_record(t);
    }
    zemlo::test::write_file(dir / "down_list.dat", bytes);
    build();
    manager->document_ready();  // the page was ready before the load's rows came
    manager->wait_for_load();
    EXPECT_EQ(task_count(), std::size_t(kTasks));
    const std::size_t before = page.scripts.size();
    EXPECT_EQ(ui.run_posted(), 2u);
    ASSERT_EQ(page.scripts.size(), before + 2);
    std::size_t rows = 0;
    // Sums over all scripts, including those sent before the batches, so a row sent twice would
    // push the total above kTasks.
    for (std::size_t i = 0; i < page.scripts.size(); ++i) {
        rows += count(page.scripts[i], "download_home.add_list(");
    }
    EXPECT_EQ(rows, std::size_t(kTasks));
    EXPECT_EQ(count(page.scripts[before], "download_home.add_list("), TaskModel::kLoadBatch);

    // Rows handed over to a manager that is gone by the time they run do nothing.
    manager.reset();
    build();
    manager->document_ready();
    manager->wait_for_load();
    manager.reset();
    const std::size_t scripts = page.scripts.size();
    // The queue belongs to the fixture and outlives the manager, so both pieces still run and are
    // counted; the unchanged number of scripts shows that they did nothing.
    EXPECT_EQ(ui.run_posted(), 2u);
    EXPECT_EQ(page.scripts.size(), scripts);
}

}  // namespace
}  // namespace zemlo::download::test
