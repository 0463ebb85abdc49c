/*
 * Drives the download scheduler step by step against scripted engines and checks what each step
 * leaves in the task table, the store on disk, the page calls and the engine's call list. A test
 * adds tasks, has them started by the dispatcher or a user start, sets the report the engine will
 * give and runs the timer pass, which turns reports into status changes. A report set after a pass
 * is seen only by the next one. The last test alone runs the dispatcher loop on pool threads, so
 * it reads the table under its lock and polls with a time limit.
 */
#include "download/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "download/page_scripts.h"
#include "download_harness.h"
#include "platform/os/text_codec.h"
#include "support/german_numbers.h"

namespace zemlo::download {
namespace {

using test::Harness;
using zemlo::test::read_file;
using zemlo::test::write_file;

// A task started by the dispatcher: running, status Downloading, one running slot.
std::string started_task(Harness& h, const std::string& name) {
    const std::string id = h.add(name);
    // dispatch_once returns the id of the task it started, so the helper needs a free slot and no
    // other task waiting ahead of this one. A mismatch is recorded as a failure, but the id is
    // still returned.
    EXPECT_EQ(h.scheduler.dispatch_once(), id);
    return id;
}

// Each row sends one engine report through a single pass. With deleting set, the task already has
// status 6 and a stop request behind it: an end of the run then removes it, while Running and
// NoChange leave it waiting in status 6. A failure of the second engine may restart the run and
// has its own test, RetryRuleOfTheSecondEngine.
TEST(Scheduler, TimerPassActsOnEachReport) {
    struct Case {
        const char* name;
        std::string engine;
        EngineState state;
        bool deleting;
        std::int32_t status;  // afterwards; ignored when removed
        bool running;
        bool removed;
        const char* page_status;                // the set_status code sent, "" for none
        std::vector<std::string> engine_calls;  // after the start
    };
    // A completed run gets finish even under deletion, whereas a stopped or failed one under
    // deletion gets discard_after_stop. The stop in the deleting rows comes from delete_task and
    // not from the pass.
    const Case cases[] = {
        {"completed", "xl", EngineState::Completed, false, 3, false, false, "3", {"finish a.mp4"}},
        {"completed http",
         "http",
         EngineState::Completed,
         false,
         3,
         false,
         false,
         "3",
         {"finish a.mp4"}},
        {"running", "xl", EngineState::Running, false, 1, true, false, "1", {}},
        {"stopped", "xl", EngineState::Stopped, false, 2, false, false, "2", {}},
        {"failed http", "http", EngineState::Failed, false, 2, false, false, "2", {}},
        {"no change", "xl", EngineState::NoChange, false, 1, true, false, "", {}},
        {"running while deleting",
         "xl",
         EngineState::Running,
         true,
         6,
         true,
         false,
         "",
         {"stop a.mp4"}},
        {"no change while deleting",
         "http",
         EngineState::NoChange,
         true,
         6,
         true,
         false,
         "",
         {"stop a.mp4"}},
        {"stopped while deleting",
         "xl",
         EngineState::Stopped,
         true,
         0,
         false,
         true,
         "",
         {"stop a.mp4", "discard_after_stop a.mp4"}},
        {"failed while deleting",
         "http",
         EngineState::Failed,
         true,
         0,
         false,
         true,
         "",
         {"stop a.mp4", "discard_after_stop a.mp4"}},
        {"completed while deleting",
         "xl",
         EngineState::Completed,
         true,
         0,
         false,
         true,
         "",
         {"stop a.mp4", "finish a.mp4"}},
    };
    for (const Case& c : cases) {
        Harness h;
        h.settings.engine_value = c.engine;
        test::ScriptedEngine& engine = c.engine == "xl" ? h.xl : h.http;
        const std::string id = started_task(h, "a.mp4");
        // Drops the create and start calls of the setup. This comes before delete_task so that its
        // stop request stays in the compared list; the page calls are cleared after it, so that
        // only those of the pass remain.
        engine.calls.clear();
        if (c.deleting) h.scheduler.delete_task(id);
        h.page.scripts.clear();
        EngineReport& report = engine.report("a.mp4");
        report.state = c.state;
        // The same numbers go with every state, to show that the pass forwards them whatever the
        // state is. The speed comes out as 2048 / 1024 = 2, shown as 2K/S.
        report.percent = 37;
        report.speed = 2048;
        report.failure_code = 2000;

        h.scheduler.timer_pass();

        EXPECT_EQ(engine.calls, c.engine_calls) << c.name;
        EXPECT_EQ(h.has(id), !c.removed) << c.name;
        const auto statuses = h.page.with_prefix("download_home.set_status");
        const auto progress = h.page.with_prefix("download_home.set_progress");
        const auto speed = h.page.with_prefix("download_home.set_speed");
        // A removed task leaves nothing behind: remove_item is the only page call, the slot is
        // free, and a new TaskStore on the same path loads no record. The checks further down look
        // the entry up, so they have to be skipped.
        if (c.removed) {
            EXPECT_EQ(h.page.scripts, std::vector<std::string>{remove_item_script(id)}) << c.name;
            EXPECT_EQ(h.running_count(), 0) << c.name;
            EXPECT_TRUE(TaskStore(h.store.path()).store_load_all().tasks.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(h.entry(id).task.status, c.status) << c.name;
        EXPECT_EQ(h.entry(id).slot.running, c.running) << c.name;
        EXPECT_EQ(h.running_count(), c.running ? 1 : 0) << c.name;
        // An empty code is false here through its first character, the terminating NUL. Otherwise
        // only the id and the code are matched, for id 1 and code 3 the text ("1","3". The label
        // stays open because code 2 goes with different labels for a pause and a failure.
        if (*c.page_status) {
            ASSERT_EQ(statuses.size(), 1u) << c.name;
            EXPECT_TRUE(statuses[0].find("(\"" + id + "\",\"" + c.page_status + "\"") !=
                        std::string::npos)
                << c.name << ": " << statuses[0];
            EXPECT_EQ(h.stored(id).status, c.status) << c.name;
        } else {
            EXPECT_TRUE(statuses.empty()) << c.name;
        }
        // Every pass that does not remove the task sends its progress and speed, also the
        // last pass of a task that just ended.
        EXPECT_EQ(progress, std::vector<std::string>{set_progress_script(id, 37)}) << c.name;
        EXPECT_EQ(speed, std::vector<std::string>{set_speed_script(id, "2K/S")}) << c.name;
        EXPECT_EQ(h.stored(id).progress, 37) << c.name;
    }
}

TEST(Scheduler, InvalidQueryLeavesTheTaskRunning) {
    Harness h;
    const std::string id = started_task(h, "a.mp4");
    // Unlike NoChange, which still sends progress and speed, an invalid report is passed over as a
    // whole: nothing reaches the page and the slot stays counted.
    h.xl.report("a.mp4").valid = false;
    h.page.scripts.clear();
    h.scheduler.timer_pass();
    EXPECT_TRUE(h.page.scripts.empty());
    EXPECT_TRUE(h.entry(id).slot.running);
    EXPECT_EQ(h.running_count(), 1);
}

TEST(Scheduler, ATaskWithoutAValidReportFailsAfterABoundedTime) {
    Harness h;
    // Without retries the first failure is final. With one retry left, the second engine would
    // restart the run and the slot would stay taken.
    h.settings.retry = 0;
    const std::string id = started_task(h, "a.mp4");
    h.xl.report("a.mp4").valid = false;  // e.g. the engine was never initialised
    // Runs one pass fewer than the limit, so that the single pass after the next checks is exactly
    // the one that gives up on the task.
    for (int pass = 1; pass < kPassesWithoutReport; ++pass) h.scheduler.timer_pass();
    EXPECT_TRUE(h.entry(id).slot.running);
    EXPECT_TRUE(h.toaster.toasts.empty());

    h.scheduler.timer_pass();
    EXPECT_FALSE(h.entry(id).slot.running);
    EXPECT_EQ(h.running_count(), 0);  // the queue moves on
    EXPECT_EQ(h.entry(id).task.status, 2);
    ASSERT_EQ(h.toaster.toasts.size(), 1u);
    EXPECT_EQ(h.toaster.toasts[0].text, "a.mp4下载失败");
    // The log is written in GB18030, so it is converted before the search. The code in it is the
    // scheduler's own kNoReportFailure, since no valid report supplied one.
    EXPECT_NE(os::gb18030_to_utf8(read_file(h.dir / "down_err.dat"))
                  .find("下载失败：" + std::to_string(kNoReportFailure)),
              std::string::npos);

    // A valid report in between starts the count again.
    Harness again;
    const std::string other = started_task(again, "b.mp4");
    // Three rounds make 3 * (kPassesWithoutReport - 1) invalid passes in all. If the valid report
    // did not reset the count, the first pass of the second round would already reach the limit.
    for (int round = 0; round < 3; ++round) {
        again.xl.report("b.mp4").valid = false;
        for (int pass = 1; pass < kPassesWithoutReport; ++pass) again.scheduler.timer_pass();
        again.xl.report("b.mp4").valid = true;
        again.scheduler.timer_pass();
    }
    EXPECT_TRUE(again.entry(other).slot.running);
}

TEST(Scheduler, ADispatcherCycleStartsAsManyWaitingTasksAsTheLimitAllows) {
    Harness h;
    std::vector<std::string> ids;
    for (int i = 0; i < 7; ++i) ids.push_back(h.add("f" + std::to_string(i)));
    h.scheduler.pause_task(ids[1]);  // a paused task is not started

    // Seven tasks less the paused f1 leave six waiting for five slots, so f0, f2, f3, f4 and f5
    // start and f6 stays at -1. The second cycle below still finds f6 waiting, but no free slot.
    EXPECT_EQ(h.scheduler.dispatch_cycle(), 5);
    for (int i : {0, 2, 3, 4, 5}) EXPECT_TRUE(h.entry(ids[i]).slot.running) << i;
    EXPECT_FALSE(h.entry(ids[1]).slot.running);
    EXPECT_EQ(h.entry(ids[6]).task.status, -1);
    EXPECT_EQ(h.running_count(), 5);
    EXPECT_EQ(h.scheduler.dispatch_cycle(), 0);

    // Two completions free two slots; the next cycle fills both.
    h.xl.report("f0").state = EngineState::Completed;
    h.xl.report("f2").state = EngineState::Completed;
    h.scheduler.timer_pass();
    h.scheduler.start_task(ids[1]);  // a user start counts too
    // Five running tasks less f0 and f2 make three, and the user start of f1 makes four. That
    // leaves room for one, and the cycle takes f6.
    EXPECT_EQ(h.scheduler.dispatch_cycle(), 1);
    EXPECT_TRUE(h.entry(ids[6]).slot.running);
    EXPECT_EQ(h.running_count(), 5);
}

TEST(Scheduler, DispatchOnceStartsOneWaitingTaskWithinTheLimit) {
    Harness h;
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(h.add("f" + std::to_string(i)));

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(h.scheduler.dispatch_once(), ids[i]);  // table order
        EXPECT_EQ(h.entry(ids[i]).task.status, 1);
        EXPECT_TRUE(h.entry(ids[i]).slot.running);
    }
    // Three tasks still wait, but all five slots are taken; the empty string means that nothing
    // was started.
    EXPECT_EQ(h.scheduler.dispatch_once(), "");
    EXPECT_EQ(h.running_count(), 5);
    EXPECT_EQ(h.entry(ids[5]).task.status, -1);

    // A task that completes frees a slot for the next waiting one.
    h.xl.report("f1").state = EngineState::Completed;
    h.scheduler.timer_pass();
    EXPECT_EQ(h.running_count(), 4);
    EXPECT_EQ(h.scheduler.dispatch_once(), ids[5]);
    EXPECT_EQ(h.scheduler.dispatch_once(), "");

    // Lowering the limit stops nothing; raising it lets more start, one per cycle.
    {
        auto lock = h.table.lock();
        h.table.set_max_running(2);
    }
    // Five tasks now run against a limit of 2. The surplus is left to finish, and the dispatcher
    // has to treat a count above the limit like a full one: a test for equality would start a
    // sixth task here.
    h.scheduler.timer_pass();
    EXPECT_EQ(h.running_count(), 5);
    EXPECT_EQ(h.scheduler.dispatch_once(), "");
    {
        auto lock = h.table.lock();
        h.table.set_max_running(7);
    }
    // A limit of 7 with five running leaves two free slots, for f6 and f7, and each call fills one
    // of them.
    EXPECT_EQ(h.scheduler.dispatch_once(), ids[6]);
    EXPECT_EQ(h.scheduler.dispatch_once(), ids[7]);
    EXPECT_EQ(h.running_count(), 7);
}

TEST(Scheduler, UserStartIgnoresTheLimitButNeverCountsATaskTwice) {
    Harness h;
    {
        auto lock = h.table.lock();
        // The first task alone fills this limit, so a second one can get going only through a user
        // start.
        h.table.set_max_running(1);
    }
    const std::string first = started_task(h, "a");
    const std::string paused = h.add("b");
    h.scheduler.pause_task(paused);  // waiting -> paused
    h.scheduler.start_task(paused);  // a user start works with the limit reached
    EXPECT_TRUE(h.entry(paused).slot.running);
    EXPECT_EQ(h.running_count(), 2);
    // The second engine re-creates a paused task before starting it.
    EXPECT_EQ(h.xl.calls, (std::vector<std::string>{"create a", "start a", "create b", "recreate b",
                                                    "start b"}));

    // Both tasks hold a running slot by now, so starting them again must reach neither the engine
    // nor the count, which would otherwise exceed the number of tasks that run.
    h.xl.calls.clear();
    h.scheduler.start_task(first);
    h.scheduler.start_task(paused);
    EXPECT_EQ(h.running_count(), 2);
    EXPECT_TRUE(h.xl.calls.empty());

    // A user start of a waiting task, then the dispatcher: it is not picked again.
    {
        auto lock = h.table.lock();
        // Makes room on purpose: with three of five slots taken after the next start, the
        // dispatcher's empty result cannot come from the limit. It has to come from seeing that
        // the task already runs.
        h.table.set_max_running(5);
    }
    const std::string waiting = h.add("c");
    // A dispatcher start sets status 1 at once, but a user start leaves -1, the same value as a
    // task that still waits. The dispatcher must therefore look at slot.running as well, or it
    // would start this task a second time.
    h.scheduler.start_task(waiting);
    EXPECT_EQ(h.scheduler.dispatch_once(), "");
    EXPECT_EQ(h.running_count(), 3);
    EXPECT_EQ(h.entry(waiting).task.status, -1);  // until the next Running report
    h.scheduler.timer_pass();
    EXPECT_EQ(h.entry(waiting).task.status, 1);
}

TEST(Scheduler, StartIsIgnoredForTasksThatCannotRun) {
    Harness h;
    DownloadTask done;
    // A finished record is put straight into the model, without a run. Status 3 is neither started
    // by the user nor picked by the dispatcher, and the id 404, which has no entry, is ignored.
    done.task_id = "1";
    done.filename = "done";
    done.status = 3;
    done.progress = 100;
    h.model.add_task(done, false);
    h.scheduler.start_task("1");
    h.scheduler.start_task("404");
    EXPECT_FALSE(h.entry("1").slot.running);
    EXPECT_EQ(h.running_count(), 0);
    EXPECT_EQ(h.scheduler.dispatch_once(), "");
}

TEST(Scheduler, RetryRuleOfTheSecondEngine) {
    Harness h;  // retry_num 1
    const std::string id = started_task(h, "电影名字很长的文件.mp4");
    const std::string name = "电影名字很长的文件.mp4";
    h.xl.calls.clear();
    h.xl.report(name).state = EngineState::Failed;

    h.scheduler.timer_pass();  // first failure of the run: restarted
    // The first recreate belongs to the failure handling, the second to the start, which
    // re-creates a paused task as usual. The second failure further down shows just one, because
    // no start follows it.
    EXPECT_EQ(h.xl.calls,
              (std::vector<std::string>{"recreate " + name, "recreate " + name, "start " + name}));
    EXPECT_TRUE(h.entry(id).slot.running);
    // The restarted run is counted here and still holds its one slot, so the running count stays
    // at 1.
    EXPECT_EQ(h.entry(id).slot.retry_count, 1);
    EXPECT_EQ(h.running_count(), 1);
    ASSERT_EQ(h.toaster.toasts.size(), 1u);
    // The toast shortens the name: its first six characters take two bytes each, 6 * 2 = 12, and
    // the rest is dropped together with the extension. A short name such as a.mp4 appears whole in
    // the other tests.
    EXPECT_EQ(h.toaster.toasts[0].text, "电影名字很长下载出错，正在重试");  // 12 GB18030 bytes
    EXPECT_TRUE(h.toaster.toasts[0].failure);
    EXPECT_EQ(h.toaster.toasts[0].seconds, Toaster::kDefaultSeconds);

    h.xl.calls.clear();
    h.scheduler.timer_pass();  // second failure: stays paused, shown as failed
    EXPECT_EQ(h.xl.calls, std::vector<std::string>{"recreate " + name});
    EXPECT_FALSE(h.entry(id).slot.running);
    EXPECT_EQ(h.entry(id).task.status, 2);
    EXPECT_EQ(h.stored(id).status, 2);
    EXPECT_EQ(h.running_count(), 0);
    ASSERT_EQ(h.toaster.toasts.size(), 2u);
    EXPECT_EQ(h.toaster.toasts[1].text, "电影名字很长下载失败");
    EXPECT_EQ(h.page.with_prefix("download_home.set_status").back(),
              set_status_script(id, "2", "下载失败"));

    // retry_num is read each time: raising it allows one more restart in this run.
    h.settings.retry = 2;
    h.scheduler.start_task(id);
    h.scheduler.timer_pass();
    EXPECT_TRUE(h.entry(id).slot.running);
    EXPECT_EQ(h.entry(id).slot.retry_count, 2);
}

TEST(Scheduler, HttpFailureIsNeverRestarted) {
    Harness h;
    h.settings.engine_value = "http";
    // Five retries are allowed, yet the engine gets no call after the failure and the count stays
    // at 0: the setting does not apply to the http engine.
    h.settings.retry = 5;
    const std::string id = started_task(h, "a.mp4");
    h.http.calls.clear();
    h.http.report("a.mp4").state = EngineState::Failed;
    h.scheduler.timer_pass();
    EXPECT_TRUE(h.http.calls.empty());
    EXPECT_FALSE(h.entry(id).slot.running);
    EXPECT_EQ(h.entry(id).slot.retry_count, 0);
    ASSERT_EQ(h.toaster.toasts.size(), 1u);
    EXPECT_EQ(h.toaster.toasts[0].text, "a.mp4下载失败");
}

TEST(Scheduler, EachFailureAppendsOneLogEntry) {
    // Sizes are stored with "." whatever the locale (Qt sets it from the environment).
    zemlo::test::GermanNumbers german;
    // Guards the test itself: without an active German locale the size would get its point anyway,
    // and the comparison at the end would prove nothing about it.
    ASSERT_TRUE(german.active());
    Harness h;
    h.settings.engine_value = "http";
    const std::string id = started_task(h, "电影.mp4");
    h.http.report("电影.mp4").state = EngineState::Failed;
    h.http.report("电影.mp4").failure_code = 2000;
    h.scheduler.timer_pass();
    h.clock.time.hour = 0;  // exactly midnight: the date alone
    h.clock.time.minute = 0;
    h.clock.time.second = 0;
    h.http.report("电影.mp4").failure_code = 1001;
    // The first failure ended the run, so the task has to be started again before a pass can see a
    // second one.
    h.scheduler.start_task(id);
    h.scheduler.timer_pass();

    const std::string expected =
        "下载失败：2000\r\n时间：2024年3月5日7时8分9秒,文件名：电影.mp4,文件大小：2.0KB,"
        "下载进度：0\r\n"
        "下载失败：1001\r\n时间：2024年3月5日,文件名：电影.mp4,文件大小：2.0KB,下载进度：0\r\n";
    // Compared byte for byte, which covers the encoding, the CRLF line ends and the order of the
    // entries. The second failure has to be appended and must not replace the first.
    EXPECT_EQ(read_file(h.dir / "down_err.dat"), os::utf8_to_gb18030(expected));
}

TEST(Scheduler, TasksTheServerLeftUnansweredStartAgainOncePerOutage) {
    struct Case {
        const char* name;
        const char* engine;
        std::int32_t failure_code;
        bool restarted;
    };
    // The restart depends on the engine as well as the code: 2000 from the http engine qualifies,
    // the same 2000 from the second engine does not. Code 1000 does not qualify even from the http
    // engine.
    const Case cases[] = {
        {"no usable answer from the server", "http", 2000, true},
        {"a body cut short", "http", 1001, true},
        {"the part file could not be created", "http", 1000, false},
        {"a failure of the second engine", "xl", 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.settings.engine_value = c.engine;
        h.settings.retry = 0;  // no automatic retry of the second engine
        test::ScriptedEngine& engine = std::string(c.engine) == "xl" ? h.xl : h.http;
        const std::string id = started_task(h, "a.mp4");
        engine.report("a.mp4").state = EngineState::Failed;
        engine.report("a.mp4").failure_code = c.failure_code;
        h.scheduler.timer_pass();
        ASSERT_EQ(h.entry(id).task.status, 2);
        EXPECT_EQ(h.running_count(), 0);
        engine.report("a.mp4").state = EngineState::Running;

        h.page.scripts.clear();
        // The task goes back to waiting and is not started here, so it takes a slot through the
        // dispatcher and stays under the running limit.
        h.scheduler.restart_unanswered_tasks();
        if (!c.restarted) {
            EXPECT_EQ(h.entry(id).task.status, 2);
            EXPECT_TRUE(h.page.scripts.empty());
            EXPECT_EQ(h.scheduler.dispatch_once(), "");
            continue;
        }
        // Queued again, in memory, store and page; the dispatcher starts it.
        EXPECT_EQ(h.entry(id).task.status, -1);
        EXPECT_EQ(h.stored(id).status, -1);
        EXPECT_EQ(h.page.scripts,
                  std::vector<std::string>{set_status_script(id, "-1", status_label(-1))});
        EXPECT_EQ(h.scheduler.dispatch_once(), id);
        EXPECT_EQ(h.running_count(), 1);
        // Once for each failure: the next end of an outage finds nothing to restart.
        h.scheduler.pause_task(id);
        // The stop brings the task back to status 2, the value it had after the failure. That it
        // now stays there shows that the restart does not go by the status alone: the failure's
        // one restart is used up.
        engine.report("a.mp4").state = EngineState::Stopped;
        h.scheduler.timer_pass();
        ASSERT_EQ(h.entry(id).task.status, 2);
        h.scheduler.restart_unanswered_tasks();
        EXPECT_EQ(h.entry(id).task.status, 2);
    }
}

TEST(Scheduler, AnUnansweredTaskTheUserStartedOrDeletedIsLeftAsItIs) {
    Harness h;
    h.settings.engine_value = "http";
    const std::string started = started_task(h, "a.mp4");
    const std::string deleted = started_task(h, "b.mp4");
    for (const char* name : {"a.mp4", "b.mp4"}) {
        h.http.report(name).state = EngineState::Failed;
        h.http.report(name).failure_code = 2000;
    }
    // Both runs end with a code that would qualify them for the restart.
    h.scheduler.timer_pass();
    h.http.report("a.mp4").state = EngineState::Running;
    h.scheduler.start_task(started);
    // This task no longer runs, so the delete removes it at once instead of waiting for a stop
    // report.
    h.scheduler.delete_task(deleted);
    ASSERT_FALSE(h.has(deleted));
    h.scheduler.timer_pass();
    // Nothing may be left to restart: a.mp4 runs again through the user's start, and b.mp4 has no
    // entry any more. Setting a.mp4 back to -1 would overwrite the status of a run that is still
    // going on.
    h.scheduler.restart_unanswered_tasks();
    EXPECT_EQ(h.running_count(), 1);
    EXPECT_NE(h.entry(started).task.status, -1);
    EXPECT_EQ(h.scheduler.dispatch_once(), "");
}

TEST(Scheduler, AnUnwritableFailureLogDoesNotStopTheFailureHandling) {
    Harness h;
    h.settings.engine_value = "http";
    // A directory under the log's name makes it impossible to open the log as a file. Unlike
    // taking away the write permission, this also works when the tests run under a privileged
    // account.
    std::filesystem::create_directory(h.dir / "down_err.dat");
    const std::string id = started_task(h, "a.mp4");
    h.http.report("a.mp4").state = EngineState::Failed;
    h.scheduler.timer_pass();
    EXPECT_EQ(h.entry(id).task.status, 2);
    EXPECT_EQ(h.toaster.toasts.size(), 1u);
}

// What the timer pass tells its listener: each completed run once, under the name the engine
// wrote; each failed run with the toast's notice; nothing for a stop, a run still going or a
// deleted task that ends.
TEST(Scheduler, CompletedAndFailedRunsReachTheListener) {
    struct Case {
        const char* name;
        const char* engine;
        EngineState state;
        const char* written_name;
        bool deleting;
        std::vector<std::string> expected;
    };
    // An empty written_name means that the engine reports no other name, so the task's own name is
    // passed on. The retried row is a first failure with one retry left, hence its different
    // notice.
    const std::vector<Case> cases = {
        {"completed", "http", EngineState::Completed, "", false, {"completed a.mp4"}},
        {"completed under a numbered name", "http", EngineState::Completed, "a（1）.mp4", false,
         {"completed a（1）.mp4"}},
        {"failed, not retried", "http", EngineState::Failed, "", false,
         {"failed a.mp4|下载失败"}},
        {"failed, retried", "xl", EngineState::Failed, "", false,
         {"failed a.mp4|下载出错，正在重试"}},
        {"running", "xl", EngineState::Running, "", false, {}},
        {"stopped", "http", EngineState::Stopped, "", false, {}},
        {"deleted and completed", "http", EngineState::Completed, "", true, {}},
        {"deleted and failed", "http", EngineState::Failed, "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        test::RecordingOutcomes outcomes;
        h.scheduler.set_outcomes(&outcomes);
        h.settings.engine_value = c.engine;
        const std::string id = started_task(h, "a.mp4");
        if (c.deleting) h.scheduler.delete_task(id);
        test::ScriptedEngine& engine = std::string(c.engine) == "xl" ? h.xl : h.http;
        EngineReport& report = engine.report("a.mp4");
        report.state = c.state;
        report.file_name = c.written_name;
        h.scheduler.timer_pass();
        EXPECT_EQ(outcomes.calls, c.expected);
        // A later pass reports nothing again.
        outcomes.calls.clear();
        h.scheduler.timer_pass();
        // The failed run of the second engine was restarted by the pass before, and its report
        // still says Failed. This pass therefore sees a new failed run and may report it, so the
        // check leaves that row out.
        if (c.state != EngineState::Failed || std::string(c.engine) != "xl") {
            EXPECT_TRUE(outcomes.calls.empty());
        }
    }
}

TEST(Scheduler, DeleteWhileRunningWaitsForTheStop) {
    Harness h;
    const std::string id = started_task(h, "a.mp4");
    h.scheduler.delete_task(id);
    h.scheduler.delete_task(id);  // a second delete changes nothing
    // There is one stop in the list although delete_task was called twice.
    EXPECT_EQ(h.xl.calls, (std::vector<std::string>{"create a.mp4", "start a.mp4", "stop a.mp4"}));
    // The entry stays until the engine reports the end of the run; up to then the task still holds
    // its slot.
    EXPECT_TRUE(h.has(id));
    EXPECT_EQ(h.entry(id).task.status, 6);
    h.scheduler.pause_task(id);  // a pause cannot undo the delete
    h.scheduler.start_task(id);
    EXPECT_EQ(h.entry(id).task.status, 6);
    EXPECT_EQ(h.running_count(), 1);

    h.xl.report("a.mp4").state = EngineState::Stopped;
    // The reported end lets this pass do what delete_task had to put off: have the unfinished data
    // discarded, free the slot and drop the entry.
    h.scheduler.timer_pass();
    EXPECT_FALSE(h.has(id));
    EXPECT_EQ(h.running_count(), 0);
    EXPECT_EQ(h.xl.calls.back(), "discard_after_stop a.mp4");
}

TEST(Scheduler, DeleteOfATaskThatDoesNotRun) {
    struct Case {
        const char* name;
        bool pause_first;
    };
    for (const Case& c : {Case{"waiting", false}, Case{"paused", true}}) {
        Harness h;
        // A second task that runs gives the count something to lose: deleting a.mp4, which holds
        // no slot, must leave it at 1.
        const std::string running = started_task(h, "r.mp4");
        const std::string id = h.add("a.mp4");
        if (c.pause_first) h.scheduler.pause_task(id);
        write_file(h.dir / "a.mp4", "not written by this task");
        h.scheduler.delete_task(id);
        EXPECT_FALSE(h.has(id)) << c.name;
        // The engine gets discard and not discard_after_stop, since no stop came before.
        EXPECT_EQ(h.xl.calls.back(), "discard a.mp4") << c.name;
        EXPECT_EQ(h.running_count(), 1) << c.name;
        // Unfinished data is the engine's to remove; a file of that name is left alone.
        EXPECT_TRUE(std::filesystem::exists(h.dir / "a.mp4")) << c.name;
        EXPECT_TRUE(h.has(running)) << c.name;
    }
}

TEST(Scheduler, DeleteOfACompletedTaskDeletesTheFileItsEngineWrote) {
    Harness h;
    write_file(h.dir / "a.mp4", "the user's own file");
    const std::string id = started_task(h, "a.mp4");
    EngineReport& report = h.xl.report("a.mp4");
    report.file_name = "a（1）.mp4";  // the target existed: the engine writes a numbered name
    report.state = EngineState::Completed;
    report.percent = 100;
    // The pass takes the name over from the report into the entry and the store. Without that, the
    // delete below would be aimed at a.mp4, the user's own file.
    h.scheduler.timer_pass();
    write_file(h.dir / "a（1）.mp4", "downloaded");
    EXPECT_EQ(h.entry(id).task.filename, "a（1）.mp4");
    EXPECT_EQ(h.stored(id).filename, "a（1）.mp4");
    EXPECT_EQ(h.stored(id).status, 3);

    h.scheduler.delete_task(id);
    EXPECT_FALSE(h.has(id));
    EXPECT_FALSE(std::filesystem::exists(h.dir / "a（1）.mp4"));
    EXPECT_EQ(h.trash.moved, std::vector<std::filesystem::path>{h.dir / "a（1）.mp4"});
    EXPECT_EQ(read_file(h.dir / "a.mp4"), "the user's own file");
}

TEST(Scheduler, DeleteOfACompletedTaskMovesTheFileToTheTrashOrAsks) {
    struct Case {
        const char* name;
        bool trash_available;
        bool answer;
        bool trashed;
        bool asked;
        bool file_left;
        bool task_left;
    };
    // In the first row the answer is set to no and the file is moved all the same, because nothing
    // is asked while the trash works. In the last row the no keeps the task as well, so that the
    // file does not stay behind without its entry.
    const Case cases[] = {
        {"into the trash, nothing asked", true, false, true, false, false, false},
        {"no trash, the user deletes it", false, true, false, true, false, false},
        {"no trash, the user keeps it with its task", false, false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const std::string id = started_task(h, "a.mp4");
        EngineReport& report = h.xl.report("a.mp4");
        report.state = EngineState::Completed;
        report.percent = 100;
        h.scheduler.timer_pass();
        write_file(h.dir / "a.mp4", "downloaded");
        h.trash.available = c.trash_available;
        h.question.answer = c.answer;

        h.scheduler.delete_task(id);
        EXPECT_EQ(!h.trash.moved.empty(), c.trashed);
        EXPECT_EQ(std::filesystem::exists(h.trash.folder / "a.mp4"), c.trashed);
        // For a file that is not there read_file is expected to give an empty string, so one line
        // covers both outcomes.
        EXPECT_EQ(read_file(h.trash.folder / "a.mp4"), c.trashed ? "downloaded" : "");
        ASSERT_EQ(h.question.asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(h.question.asked[0], "a.mp4\n" + std::string(kDeleteWithoutTrashQuestion));
        }
        EXPECT_EQ(std::filesystem::exists(h.dir / "a.mp4"), c.file_left);
        EXPECT_EQ(h.has(id), c.task_left);
        // Loaded by a new TaskStore from the same path, so this checks the record on disk and not
        // the entry in memory.
        const std::vector<DownloadTask> stored = TaskStore(h.store.path()).store_load_all().tasks;
        EXPECT_EQ(stored.size(), c.task_left ? 1u : 0u);
    }
}

TEST(Scheduler, RemoveFromListKeepsTheFile) {
    Harness h;
    const std::string running = started_task(h, "a.mp4");
    const std::string waiting = h.add("b.mp4");
    write_file(h.dir / "a.mp4", "a");
    write_file(h.dir / "b.mp4", "b");
    h.xl.calls.clear();
    // A waiting task has no run to stop, and its engine is not even told to discard anything.
    h.scheduler.remove_from_list(waiting);
    EXPECT_TRUE(h.xl.calls.empty());
    // A running task is stopped first and no longer counted.
    h.scheduler.remove_from_list(running);
    // Unlike delete_task, this does not wait for the Stopped report. The entry goes at once, so
    // the slot has to be given back here: a later pass would no longer find the task.
    EXPECT_EQ(h.xl.calls, std::vector<std::string>{"stop a.mp4"});
    EXPECT_EQ(h.running_count(), 0);
    EXPECT_FALSE(h.has(running));
    EXPECT_FALSE(h.has(waiting));
    EXPECT_TRUE(std::filesystem::exists(h.dir / "a.mp4"));
    EXPECT_TRUE(std::filesystem::exists(h.dir / "b.mp4"));
    EXPECT_TRUE(TaskStore(h.store.path()).store_load_all().tasks.empty());
}

TEST(Scheduler, PauseOfARunningTask) {
    // Both engines must end in the same state; they differ in when the page shows the pause.
    for (const std::string engine : {"xl", "http"}) {
        Harness h;
        h.settings.engine_value = engine;
        test::ScriptedEngine& e = engine == "xl" ? h.xl : h.http;
        const std::string id = h.add("a.mp4");
        h.scheduler.start_task(id);
        h.page.scripts.clear();
        h.scheduler.pause_task(id);
        EXPECT_EQ(e.calls.back(), "stop a.mp4") << engine;
        EXPECT_EQ(h.entry(id).task.status, 1) << engine;  // until the Stopped report
        EXPECT_TRUE(h.entry(id).slot.running) << engine;
        // The HTTP engine's pause shows at once; the second engine's at the next pass.
        EXPECT_EQ(h.page.scripts.size(), engine == "xl" ? 0u : 1u) << engine;
        // Until the engine confirms it, the pause is only a request. This report lets the pass set
        // status 2 and free the slot.
        e.report("a.mp4").state = EngineState::Stopped;
        h.scheduler.timer_pass();
        EXPECT_EQ(h.entry(id).task.status, 2) << engine;
        EXPECT_EQ(h.running_count(), 0) << engine;
    }
}

TEST(Scheduler, PauseOfAWaitingTaskKeepsTheDispatcherAway) {
    Harness h;
    const std::string id = h.add("a.mp4");
    h.page.scripts.clear();
    h.scheduler.pause_task(id);
    EXPECT_EQ(h.entry(id).task.status, 2);
    EXPECT_EQ(h.stored(id).status, 2);
    EXPECT_EQ(h.page.scripts, std::vector<std::string>{set_status_script(id, "2", "暂停中")});
    // No other task is there and the slots are free, so the empty result shows that the paused
    // task itself is passed over.
    EXPECT_EQ(h.scheduler.dispatch_once(), "");

    // A pause of a paused (or completed) task does nothing.
    h.page.scripts.clear();
    h.xl.calls.clear();
    h.scheduler.pause_task(id);
    // An id without an entry is ignored like a task that is already paused.
    h.scheduler.pause_task("404");
    EXPECT_TRUE(h.page.scripts.empty());
    EXPECT_TRUE(h.xl.calls.empty());
}

TEST(Scheduler, StopAllOnExitPausesRunningTasksAndWaits) {
    Harness h;
    started_task(h, "a");
    started_task(h, "b");
    const std::string waiting = h.add("w");
    int hidden = 0;
    h.xl.calls.clear();
    h.scheduler.stop_all_on_exit([&] { ++hidden; });
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(h.xl.calls, (std::vector<std::string>{"stop a", "stop b"}));
    // One wait of 3000 ms serves both stops; a wait for each task would leave two entries here.
    EXPECT_EQ(h.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
    EXPECT_EQ(h.entry(waiting).task.status, -1);

    Harness idle;
    idle.add("x");
    // The callback may be empty. With nothing running there is no stop to wait for, so the exit is
    // not delayed.
    idle.scheduler.stop_all_on_exit({});
    EXPECT_TRUE(idle.sleeps.empty());
}

TEST(Scheduler, ADeletionUnderWayIsFinishedDuringTheExitStop) {
    Harness h;
    const std::string deleted = started_task(h, "a.mp4");
    const std::string kept = started_task(h, "b.mp4");
    h.scheduler.delete_task(deleted);
    // delete_task has already sent the stop for a.mp4, and it is dropped here. The list below thus
    // shows that the exit does not repeat it and asks only b.mp4 to stop.
    h.xl.calls.clear();
    h.scheduler.stop_all_on_exit({});
    EXPECT_EQ(h.xl.calls, (std::vector<std::string>{"stop b.mp4", "discard_after_stop a.mp4"}));
    EXPECT_FALSE(h.has(deleted));
    // The other one (still stopping after the wait) is recorded paused; nothing runs.
    EXPECT_EQ(h.running_count(), 0);
    // The next start finds only the task that was paused.
    std::vector<std::string> ids;
    // A record left on disk would bring the deleted task back at the next start, so the exit has
    // to finish the removal itself.
    for (const auto& t : TaskStore(h.store.path()).store_load_all().tasks) ids.push_back(t.task_id);
    EXPECT_EQ(ids, std::vector<std::string>{kept});
}

// The exit stop asks each task that was running once more after its wait: a download that
// completed in the last moments before the exit (no timer pass saw it), or during the wait (also
// when the stop came during its final rename), is recorded Completed; any other end leaves it
// paused, to be resumed by the next start.
TEST(Scheduler, TheExitRecordsWhatTheEnginesReportAfterTheWait) {
    enum class When { BeforeTheStop, DuringTheWait };
    struct Case {
        const char* name;
        std::string engine;
        When when;
        EngineState state;
        std::string file_name;  // the name the engine reports
        bool deleting;
        // Afterwards:
        std::int32_t stored_status;  // -100: no record
        std::int32_t stored_progress;
        std::string stored_name;
        const char* page_status;  // the last set_status code sent
        std::vector<std::string> engine_calls;  // after the stop
        bool file_kept;                         // the file under the stored (or reported) name
        std::size_t log_entries;
    };
    // The last pass before the stop saw 40 percent and the final report says 60, so a stored 60
    // proves that the engine was asked again after the wait. The failed row uses the engine that
    // otherwise gets a retry: at the exit the failure is logged and the task left paused, with no
    // recreate or start.
    const Case cases[] = {
        {"completed before the stop", "http", When::BeforeTheStop, EngineState::Completed, "",
         false, 3, 100, "a.mp4", "3", {"finish a.mp4"}, true, 0},
        {"completed during the wait", "xl", When::DuringTheWait, EngineState::Completed, "",
         false, 3, 100, "a.mp4", "3", {"finish a.mp4"}, true, 0},
        {"completed under a numbered name", "http", When::BeforeTheStop, EngineState::Completed,
         "a（1）.mp4", false, 3, 100, "a（1）.mp4", "3", {"finish a.mp4"}, true, 0},
        {"stopped", "http", When::DuringTheWait, EngineState::Stopped, "", false, 2, 60, "a.mp4",
         "2", {}, true, 0},
        {"still stopping", "xl", When::DuringTheWait, EngineState::NoChange, "", false, 2, 60,
         "a.mp4", "2", {}, true, 0},
        {"failed during the wait", "xl", When::DuringTheWait, EngineState::Failed, "", false, 2,
         60, "a.mp4", "2", {}, true, 1},
        {"deleted, completed before the stop", "http", When::BeforeTheStop,
         EngineState::Completed, "", true, -100, 0, "", "", {"finish a.mp4"}, false, 0},
        {"deleted, stopped", "http", When::DuringTheWait, EngineState::Stopped, "", true, -100, 0,
         "", "", {"discard_after_stop a.mp4"}, true, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        h.settings.engine_value = c.engine;
        test::ScriptedEngine& e = c.engine == "xl" ? h.xl : h.http;
        const std::string id = started_task(h, "a.mp4");
        // One ordinary pass comes first, so that the store holds a running task at 40 percent.
        // That is the record the exit has to replace.
        e.report("a.mp4").percent = 40;
        h.scheduler.timer_pass();
        ASSERT_EQ(h.stored(id).status, 1) << c.name;
        const std::string file = c.file_name.empty() ? "a.mp4" : c.file_name;
        write_file(h.dir / file, "the download");
        if (c.deleting) h.scheduler.delete_task(id);
        // Sets the engine's final report, either right away or from within the exit's wait through
        // during_sleep. Capturing by reference works because the call comes before this round of
        // the loop ends.
        const auto finish = [&] {
            EngineReport& r = e.report("a.mp4");
            r.state = c.state;
            r.percent = c.state == EngineState::Completed ? 100 : 60;
            r.file_name = c.file_name;
            r.failure_code = c.state == EngineState::Failed ? 1001 : 0;
        };
        if (c.when == When::BeforeTheStop) finish();
        else h.during_sleep = finish;
        e.calls.clear();
        h.page.scripts.clear();

        h.scheduler.stop_all_on_exit({});
        EXPECT_EQ(h.sleeps.size(), 1u) << c.name;
        // The stop is left out because the rows differ in who sends it: the exit for a plain run,
        // delete_task for a deleted one, whose calls were cleared above. What remains is the
        // handling of the final report.
        std::vector<std::string> after_stop;
        for (const std::string& call : e.calls) {
            if (call != "stop a.mp4") after_stop.push_back(call);
        }
        EXPECT_EQ(after_stop, c.engine_calls) << c.name;
        EXPECT_EQ(h.running_count(), 0) << c.name;
        const auto stored = TaskStore(h.store.path()).store_load_all().tasks;
        if (c.stored_status == -100) {
            EXPECT_TRUE(stored.empty()) << c.name;
            EXPECT_FALSE(h.has(id)) << c.name;
        } else {
            ASSERT_EQ(stored.size(), 1u) << c.name;
            EXPECT_EQ(stored[0].status, c.stored_status) << c.name;
            EXPECT_EQ(stored[0].progress, c.stored_progress) << c.name;
            EXPECT_EQ(stored[0].filename, c.stored_name) << c.name;
            EXPECT_FALSE(h.entry(id).slot.running) << c.name;
            const auto statuses = h.page.with_prefix("download_home.set_status");
            ASSERT_FALSE(statuses.empty()) << c.name;
            // Only the last status counts, as that is what the page is left showing. The code is
            // turned into a number to look up its label, for example "3" into 3.
            EXPECT_EQ(statuses.back(), set_status_script(id, c.page_status,
                                                         status_label(std::stoi(c.page_status))))
                << c.name;
        }
        // Only the deleted task that completed loses its file, because the finished download was
        // its own. After a deleted run that merely stopped, the engine is told to discard its data
        // and a file of that name stays.
        EXPECT_EQ(std::filesystem::exists(h.dir / file), c.file_kept) << c.name;
        const std::string log = std::filesystem::exists(h.dir / "down_err.dat")
                                    ? os::gb18030_to_utf8(read_file(h.dir / "down_err.dat"))
                                    : std::string();
        std::size_t entries = 0;
        // Counts the entries by their opening words. Searching on from at + 1 is what moves past
        // the last match; from at itself, find would return the same place for ever.
        for (auto at = log.find("下载失败："); at != std::string::npos;
             at = log.find("下载失败：", at + 1)) {
            ++entries;
        }
        EXPECT_EQ(entries, c.log_entries) << c.name;
    }
}

// "开始" right after "暂停": the start is remembered while the stop is under way and carried
// out when the engine reports the stop; a later pause, a deletion or another end of the run
// drops it.
TEST(Scheduler, AStartWhileThePauseIsUnderWayRunsWhenTheStopEnds) {
    enum class Then { Nothing, PauseAgain, Delete };
    struct Case {
        const char* name;
        std::string engine;
        Then then;
        EngineState end;  // what the engine reports next
        bool restarted;
        std::int32_t status;  // afterwards, when the task is still there
    };
    // A restarted task still shows status 2 after the pass, since a user start leaves the status
    // alone until a Running report comes. A completed run has nothing left to resume, and a failed
    // one is not started by the remembered request.
    const Case cases[] = {
        {"http", "http", Then::Nothing, EngineState::Stopped, true, 2},
        {"second engine", "xl", Then::Nothing, EngineState::Stopped, true, 2},
        {"paused again", "http", Then::PauseAgain, EngineState::Stopped, false, 2},
        {"deleted", "http", Then::Delete, EngineState::Stopped, false, -100},
        {"completed before the stop", "http", Then::Nothing, EngineState::Completed, false, 3},
        {"failed", "http", Then::Nothing, EngineState::Failed, false, 2},
    };
    for (const Case& c : cases) {
        Harness h;
        h.settings.engine_value = c.engine;
        test::ScriptedEngine& e = c.engine == "xl" ? h.xl : h.http;
        const std::string id = started_task(h, "a.mp4");
        h.scheduler.pause_task(id);
        // No Stopped report has come yet and the slot still runs, so the start cannot be carried
        // out here.
        h.scheduler.start_task(id);
        EXPECT_EQ(h.running_count(), 1) << c.name;  // never counted twice
        if (c.then == Then::PauseAgain) h.scheduler.pause_task(id);
        if (c.then == Then::Delete) h.scheduler.delete_task(id);
        // Cleared after all the requests and before the pass. The start of the setup would
        // otherwise be counted below, where exactly one start has to come from the pass itself.
        e.calls.clear();
        e.report("a.mp4").state = c.end;

        h.scheduler.timer_pass();
        const bool started = std::count(e.calls.begin(), e.calls.end(), "start a.mp4") == 1;
        EXPECT_EQ(started, c.restarted) << c.name;
        if (c.status == -100) {
            EXPECT_FALSE(h.has(id)) << c.name;
            continue;
        }
        EXPECT_EQ(h.entry(id).slot.running, c.restarted) << c.name;
        // The pass that ends the old run also begins the new one, so a restarted task again holds
        // exactly one slot.
        EXPECT_EQ(h.running_count(), c.restarted ? 1 : 0) << c.name;
        EXPECT_EQ(h.entry(id).task.status, c.status) << c.name;
        if (c.engine == "xl" && c.restarted) {
            // A fresh engine task before the start, as for any start of a paused task.
            EXPECT_EQ(e.calls, (std::vector<std::string>{"recreate a.mp4", "start a.mp4"}));
        }
        if (!c.restarted) continue;
        // The run goes on: the next pass shows it downloading.
        e.report("a.mp4").state = EngineState::Running;
        h.scheduler.timer_pass();
        EXPECT_EQ(h.entry(id).task.status, 1) << c.name;
        EXPECT_EQ(h.stored(id).status, 1) << c.name;
    }
}

TEST(Scheduler, CloseQuestionOnlyWhileTasksRun) {
    // Records each question and gives a preset answer, so that a close allowed without asking can
    // be told from one the user agreed to.
    struct Question final : YesNoQuestion {
        std::vector<std::string> asked;
        bool answer = false;
        bool ask(std::string_view text) override {
            asked.emplace_back(text);
            return answer;
        }
    } question;
    Harness h;
    EXPECT_TRUE(h.scheduler.may_close(question));
    EXPECT_TRUE(question.asked.empty());
    started_task(h, "a");
    EXPECT_FALSE(h.scheduler.may_close(question));
    question.answer = true;
    EXPECT_TRUE(h.scheduler.may_close(question));
    // Two questions for the two calls made while a task ran: the first no is not remembered, and
    // the call before the task started added none.
    EXPECT_EQ(question.asked, std::vector<std::string>(2, std::string(kCloseQuestion)));
}

TEST(Scheduler, TimerCallsThePassEverySecond) {
    Harness h;
    test::ManualTimer timer;
    // start_timer hands over the pass and its period. The pass runs when the test calls fire, so
    // no real second goes by.
    h.scheduler.start_timer(timer);
    EXPECT_EQ(timer.period, std::chrono::milliseconds(1000));
    // Added after the timer was started, so the pass has to work on the table as it is when the
    // timer fires.
    const std::string id = started_task(h, "a");
    h.xl.report("a").state = EngineState::Completed;
    timer.fire();
    EXPECT_EQ(h.entry(id).task.status, 3);
}

TEST(Scheduler, DispatcherLoopRunsOnThePoolUntilStopped) {
    Harness h;
    WorkerPool pool;
    ASSERT_TRUE(pool.create(2));
    const std::string id = h.add("a");
    // Takes the lock because the dispatcher changes the entry from a pool thread. The entry is
    // looked up again on each call and no pointer to it is kept beyond the lock; nothing in this
    // test removes the task, so the lookup finds it.
    auto running = [&] {
        auto lock = h.table.lock();
        return h.table.find_task(id)->slot.running;
    };
    ASSERT_TRUE(h.scheduler.post_dispatcher(pool));
    // The loop starts the waiting task within about a second.
    for (int i = 0; i < 200 && !running(); ++i) {
        // 200 rounds of 50 ms allow 10 seconds, well above the second expected, so a slow machine
        // does not fail the test. The loop ends as soon as the task runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(running());
    // Has to come before the pool is stopped: a dispatcher loop that kept going would hold up a
    // stop that waits for the threads.
    h.scheduler.stop_dispatcher();
    // The loop has returned, so the pool's threads can all leave.
    pool.stop(WorkerPool::StopMode::Wait);
    EXPECT_EQ(pool.state(), WorkerPool::State::Idle);
}

}  // namespace
}  // namespace zemlo::download
