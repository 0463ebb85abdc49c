// The downloads on the desktop, against recording stand-ins on a private bus: notifications of
// completed and failed tasks and their actions reaching the list commands, "文件夹" selecting the
// file through the file manager with the fall-back to opening the folder, and the sleep
// inhibitor and the dock following the running tasks.
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "app/desktop_entry.h"
#include "app/desktop_integration.h"
#include "app/windows/main_window.h"
#include "app/download_activity.h"
#include "app/file_manager_launcher.h"
#include "app/task_notifier.h"
#include "download/task_table.h"
#include "platform/desktop/desktop_notifications.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/launcher_entry.h"
#include "platform/desktop/sleep_inhibitor.h"
#include "settings/settings_store.h"
#include "support/desktop_stand_ins.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using desktop::DesktopNotifications;
using test::serve;

// Keeps the event loop turning while it polls `done`, so bus messages and queued signals can
// arrive in the meantime. Returns false once `ms` has passed, and the callers wrap it in an
// assertion.
template <typename F>
bool wait_until(F done, int ms = 5000) {
    return QTest::qWaitFor(done, ms);
}

// Only the id and the file name are filled in and the rest keeps its defaults: the id ties a
// task's notices together, and the name becomes the notice's body.
download::DownloadTask task(const std::string& id, const std::string& name) {
    download::DownloadTask t;
    t.task_id = id;
    t.filename = name;
    return t;
}

// Members are destroyed in reverse order, so the notifier goes before the `notifications` it
// points to, and the bus goes last. A new member that uses one of these belongs below it.
struct TaskNotifierTest : ::testing::Test {
    test::PrivateBus bus;
    QDBusConnection client = bus.connect("client");
    QDBusConnection services = bus.connect("services");
    test::RecordingNotificationServer server;
    std::optional<DesktopNotifications> notifications;
    // The notifier reads this and `in_front` through callbacks, so a test can flip them between
    // two notices without building the notifier again.
    bool enabled = true;
    bool in_front = false;
    // Pairs of command and task id, in the order in which the notifier passed them on.
    std::vector<std::pair<std::string, std::string>> commands;
    std::optional<TaskNotifier> notifier;

    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    }
    // Starts the server (unless `absent`) and the client side.
    void start(bool absent = false) {
        // The server takes its name before the client side is built, so the client's question
        // about capabilities finds someone to answer it.
        if (!absent) {
            ASSERT_TRUE(serve(services, DesktopNotifications::kService,
                              DesktopNotifications::kPath, &server));
        }
        notifications.emplace(client, "Zemlo", kDesktopEntryId);
        // Whether a notice carries actions depends on the capabilities, so no test sends one
        // before they are known. With no server the answer would never come, and the wait would
        // only run into its limit.
        if (!absent) {
            ASSERT_TRUE(wait_until([&] { return notifications->capabilities().has_value(); }));
        }
        notifier.emplace(TaskNotifierServices{
            .notifications = &*notifications,
            .enabled = [this] { return enabled; },
            .window_in_front = [this] { return in_front; },
            .file_menu = [this](std::string_view command, std::string_view id) {
                commands.emplace_back(command, id);
            }});
    }
    // `n` is the total since the server was created, not the number of new calls. The match is
    // exact: if the count jumps past `n`, the wait times out and the assertion fails.
    void wait_for_calls(std::size_t n) {
        ASSERT_TRUE(wait_until([&] { return server.calls.size() == n; }));
        QTest::qWait(20);  // the id's answer reaches the notifier
    }
};

// The expected ids follow from the server numbering only new notices. Task 7's failure gets id 1,
// its completion replaces 1 and keeps that number, and task 8's notice gets 2 although it is the
// third call.
TEST_F(TaskNotifierTest, ATasksNoticesReplaceEachOther) {
    start();
    notifier->task_failed(task("7", "电影.mp4"), "下载出错，正在重试");
    wait_for_calls(1);
    // The file name differs from the first notice on purpose: the two are matched by task id, and
    // the body shows the newer name.
    notifier->task_completed(task("7", "电影（1）.mp4"));
    wait_for_calls(2);
    notifier->task_completed(task("8", "b.zip"));
    wait_for_calls(3);

    const auto& failed = server.calls[0];
    EXPECT_EQ(failed.summary, QString::fromUtf8("下载出错，正在重试"));
    EXPECT_EQ(failed.body, QString::fromUtf8("电影.mp4"));
    EXPECT_TRUE(failed.actions.isEmpty());
    EXPECT_EQ(failed.replaces_id, 0u);
    const auto& done = server.calls[1];
    EXPECT_EQ(done.summary, QString::fromUtf8("下载完成"));
    EXPECT_EQ(done.body, QString::fromUtf8("电影（1）.mp4"));
    // Actions travel as one flat list of key and label in turn. The key is what comes back in
    // ActionInvoked.
    EXPECT_EQ(done.actions, (QStringList{"open_file", QString::fromUtf8("打开"), "open_dir",
                                         QString::fromUtf8("打开文件夹")}));
    EXPECT_EQ(done.replaces_id, 1u);  // the task's earlier notice
    EXPECT_EQ(done.hints.value("desktop-entry").toString(), "org.zemlo.Zemlo");
    EXPECT_EQ(server.calls[2].replaces_id, 0u);  // another task: a notice of its own
    EXPECT_EQ(notifier->notification_of("8"), 2u);
}

TEST_F(TaskNotifierTest, ActionsReachTheListCommandsOfTheirTask) {
    start();
    notifier->task_completed(task("7", "a.mp4"));
    notifier->task_completed(task("9", "b.mp4"));
    wait_for_calls(2);
    ASSERT_EQ(notifier->notification_of("7"), 1u);
    ASSERT_EQ(notifier->notification_of("9"), 2u);

    // The ids are the ones the server gave out: 1 belongs to task 7 and 2 to task 9. The two
    // signals to be ignored follow the two valid ones.
    emit server.ActionInvoked(1, "open_file");
    emit server.ActionInvoked(2, "open_dir");
    emit server.ActionInvoked(99, "open_dir");  // another program's notice
    emit server.ActionInvoked(1, "delete");     // not an action of ours
    // The condition is "at least two" and the pause after it leaves time for the ignored signals
    // to arrive, so a command wrongly made from one of them would show up in the comparison.
    ASSERT_TRUE(wait_until([&] { return commands.size() >= 2; }));
    QTest::qWait(50);
    EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{
                            {"open_file", "7"}, {"open_dir", "9"}}));

    // A closed notice is forgotten: its task's next notice is a new one.
    emit server.NotificationClosed(1, 2);
    // The signal crosses the bus, so the next notice has to wait until the notifier has dropped
    // the id. Sent earlier, it would still ask to replace notice 1.
    ASSERT_TRUE(wait_until([&] { return notifier->notification_of("7") == 0; }));
    notifier->task_failed(task("7", "a.mp4"), "下载失败");
    wait_for_calls(3);
    EXPECT_EQ(server.calls[2].replaces_id, 0u);
}

TEST_F(TaskNotifierTest, SentOnlyWhenAllowedAndTheWindowIsNotInFront) {
    start();
    // Each condition is tried while the other one would allow the notice, so either alone must be
    // enough to hold it back.
    in_front = true;  // the toast is what the user sees
    notifier->task_completed(task("1", "a"));
    in_front = false;
    enabled = false;  // the setting is off
    notifier->task_failed(task("1", "a"), "下载失败");
    QTest::qWait(100);
    EXPECT_TRUE(server.calls.empty());

    enabled = true;
    // Exactly one call is expected here, which also shows that the two notices held back were
    // dropped and not kept for later.
    notifier->task_completed(task("1", "a"));
    wait_for_calls(1);
}

TEST_F(TaskNotifierTest, AServerWithoutActionsGetsNone) {
    // Set before start(), because the client asks for the capabilities while start() runs.
    server.capabilities = {"body"};
    start();
    notifier->task_completed(task("1", "a"));
    wait_for_calls(1);
    EXPECT_TRUE(server.calls[0].actions.isEmpty());
}

TEST_F(TaskNotifierTest, WithoutAServerNothingHappens) {
    start(true);
    notifier->task_completed(task("1", "a"));
    QTest::qWait(100);
    // Zero stands for "no notice known for this task", the same value a task has after its notice
    // was closed.
    EXPECT_EQ(notifier->notification_of("1"), 0u);
}

// Records what the launcher underneath is asked to do.
class RecordingDesktopLauncher final : public download::DesktopLauncher {
  public:
    // One string per call, a verb and its main argument, in call order. The tests expect "open"
    // with the folder as the fall-back, so a "show" entry would fail their comparisons.
    std::vector<std::string> calls;
    void open_path(const std::string& path) override { calls.push_back("open " + path); }
    void show_in_folder(const std::string& file, const std::string&) override {
        calls.push_back("show " + file);
    }
    void play(const std::string& name, const std::string&, const std::string&) override {
        calls.push_back("play " + name);
    }
};

// The launcher under test sits between the recording launcher and the file manager client and
// holds on to both, so it is declared last and destroyed first.
struct FileManagerLauncherTest : ::testing::Test {
    test::PrivateBus bus;
    QDBusConnection client = bus.connect("client");
    QDBusConnection services = bus.connect("services");
    test::TempDir dir;
    test::RecordingFileManager manager;
    desktop::FileManager files{client};
    RecordingDesktopLauncher fallback;
    FileManagerLauncher launcher{fallback, &files};

    std::string folder() const { return dir.path().string(); }
    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()); }
};

TEST_F(FileManagerLauncherTest, AnExistingFileIsShownSelected) {
    ASSERT_TRUE(serve(services, desktop::FileManager::kService, desktop::FileManager::kPath,
                      &manager));
    // The name holds what a URI must escape: two non-ASCII characters of three UTF-8 bytes each, a
    // space (%20) and a "#" (%23), which would otherwise begin a fragment and cut the name short.
    const std::string file = folder() + "/电影 #1.mp4";
    // The file has to exist: for a missing one the launcher opens the folder and does not ask the
    // file manager.
    test::write_file(file, "x");
    launcher.show_in_folder(file, folder());
    ASSERT_TRUE(wait_until([&] { return manager.calls.size() == 1; }));
    // The temporary folder's name needs no escapes.
    EXPECT_EQ(manager.calls[0].uris,
              QStringList{"file://" + QString::fromStdString(folder()) +
                          "/%E7%94%B5%E5%BD%B1%20%231.mp4"});
    // The file manager's reply may still be on its way when its call is recorded, so a fall-back
    // set off by the reply gets time to show.
    QTest::qWait(50);
    EXPECT_TRUE(fallback.calls.empty());  // no second window from xdg-open
}

TEST_F(FileManagerLauncherTest, TheFolderOpensWhereNoFileManagerAnswers) {
    const std::string file = folder() + "/a.mp4";
    test::write_file(file, "x");

    // No file manager on the bus: at once.
    launcher.show_in_folder(file, folder());
    // Checked without running the event loop, so the fall-back has to happen inside
    // show_in_folder() itself.
    EXPECT_EQ(fallback.calls, std::vector<std::string>{"open " + folder()});

    // An error reply: when it arrives.
    ASSERT_TRUE(serve(services, desktop::FileManager::kService, desktop::FileManager::kPath,
                      &manager));
    // The manager now records the call and answers with an error. That answer needs the event
    // loop, so this fall-back is waited for, unlike the one before.
    manager.fail = true;
    launcher.show_in_folder(file, folder());
    ASSERT_TRUE(wait_until([&] { return fallback.calls.size() == 2; }));
    EXPECT_EQ(fallback.calls[1], "open " + folder());

    // A file not written yet: its folder, without asking.
    launcher.show_in_folder(folder() + "/later.mp4", folder());
    EXPECT_EQ(fallback.calls.back(), "open " + folder());
    // The single call is the one that was answered with an error; the missing file added none.
    EXPECT_EQ(manager.calls.size(), 1u);

    // Files and the player go to the launcher underneath.
    launcher.open_path(file);
    launcher.play("n", "l", "c");
    EXPECT_EQ(fallback.calls.back(), "play n");
}

struct DownloadActivityTest : ::testing::Test {
    test::PrivateBus bus;
    QDBusConnection client = bus.connect("client");
    QDBusConnection services = bus.connect("services");
    test::RecordingLogin login;
    std::optional<test::DockListener> dock_listener;
    desktop::SleepInhibitor inhibitor{client, client, "Zemlo", "why"};
    desktop::LauncherEntry dock{client, kDesktopEntryUri};
    // The number of running tasks and their progress as a fraction from 0 to 1. The activity reads
    // it through its callback at each poll, so a test changes the state by assigning here.
    download::RunningProgress running;
    DownloadActivity activity{[this] { return running; }, &inhibitor, &dock};

    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty());
        ASSERT_TRUE(serve(services, desktop::SleepInhibitor::kLoginService,
                          desktop::SleepInhibitor::kLoginPath, &login));
        dock_listener.emplace(services);
        QTest::qWait(100);  // the listener's match rule reaches the bus
    }
    std::vector<test::DockListener::Update>& updates() { return dock_listener->updates; }
};

TEST_F(DownloadActivityTest, InhibitorAndDockFollowTheRunningTasks) {
    activity.poll();  // nothing runs: nothing asked, nothing shown
    QTest::qWait(100);
    EXPECT_TRUE(login.calls.isEmpty());
    EXPECT_TRUE(updates().empty());

    running = {2, 0.25};
    activity.poll();
    ASSERT_TRUE(wait_until([&] { return updates().size() == 1; }));
    // The lock and the dock update travel separately and in no fixed order, so each has its own
    // wait. The holder becomes kLogin only after the login service has answered.
    ASSERT_TRUE(wait_until([&] { return inhibitor.holder() == desktop::SleepInhibitor::Holder::kLogin; }));
    EXPECT_EQ(updates()[0].app_uri, "application://org.zemlo.Zemlo.desktop");
    EXPECT_DOUBLE_EQ(updates()[0].properties.value("progress").toDouble(), 0.25);
    EXPECT_EQ(updates()[0].properties.value("count").toLongLong(), 2);

    // Two polls, one update: the first repeats {2, 0.25} and sends nothing, the second sends {1,
    // 0.5}. The lock stays held as long as any task runs, so the login service still counts one
    // call.
    activity.poll();  // unchanged: the dock hears nothing, the lock is not asked again
    running = {1, 0.5};
    activity.poll();
    ASSERT_TRUE(wait_until([&] { return updates().size() == 2; }));
    QTest::qWait(50);
    EXPECT_EQ(updates().size(), 2u);
    EXPECT_EQ(login.calls.size(), 1);
    EXPECT_EQ(updates()[1].properties.value("count").toLongLong(), 1);

    running = {};
    activity.poll();
    ASSERT_TRUE(wait_until([&] { return updates().size() == 3; }));
    // The default of true makes a missing property fail the check: the update has to say outright
    // that the progress and the count are hidden.
    EXPECT_FALSE(updates()[2].properties.value("progress-visible", true).toBool());
    EXPECT_FALSE(updates()[2].properties.value("count-visible", true).toBool());
    EXPECT_TRUE(wait_until([&] { return !login.lock_open(0); }));
}

// `running` still reports one task when stop() is called, so hiding the count and releasing the
// lock come from stop() and not from a poll that found nothing.
TEST_F(DownloadActivityTest, TheExitLetsGoOfBoth) {
    running = {1, 0.1};
    activity.poll();
    ASSERT_TRUE(wait_until([&] { return inhibitor.holder() == desktop::SleepInhibitor::Holder::kLogin; }));
    activity.stop();
    ASSERT_TRUE(wait_until([&] { return updates().size() == 2; }));
    EXPECT_FALSE(updates()[1].properties.value("count-visible", true).toBool());
    EXPECT_TRUE(wait_until([&] { return !login.lock_open(0); }));
}

TEST_F(DownloadActivityTest, PollsOnItsOwnOnceStarted) {
    // No poll() here: the update can only come from the polling that start() sets going, and it
    // has to come within three seconds.
    running = {1, 0.3};
    activity.start();
    ASSERT_TRUE(wait_until([&] { return updates().size() == 1; }, 3000));
    activity.stop();
}

// The pieces as the program puts them together: the setting, the main window and the task
// table drive what the desktop hears.
TEST(DesktopIntegration, TheSettingTheWindowAndTheTableDriveTheDesktop) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection client = bus.connect("client");
    QDBusConnection services = bus.connect("services");
    test::RecordingNotificationServer server;
    ASSERT_TRUE(serve(services, DesktopNotifications::kService, DesktopNotifications::kPath,
                      &server));
    test::RecordingLogin login;
    ASSERT_TRUE(serve(services, desktop::SleepInhibitor::kLoginService,
                      desktop::SleepInhibitor::kLoginPath, &login));
    test::DockListener dock(services);
    test::TempDir dir;
    SettingsStore settings(FileLocations::portable(dir.path()));
    settings.load_settings({});
    MainWindow window;
    download::TaskTable table;
    std::vector<std::string> commands;
    // Declared after the settings, the window and the table it works with, so it is destroyed
    // before them. The same private connection serves for both bus arguments.
    DesktopIntegration integration(
        {.settings = settings,
         .main_window = window,
         .table = table,
         .file_menu = [&](std::string_view c, std::string_view id) {
             commands.push_back(std::string(c) + " " + std::string(id));
         }},
        client, client);
    QTest::qWait(200);  // the capabilities' answer and the dock's match rule

    // The window is hidden: a completed task is told, with its actions.
    integration.outcomes()->task_completed(task("5", "a.mp4"));
    ASSERT_TRUE(wait_until([&] { return server.calls.size() == 1; }));
    // Two actions, each a key and a label, make four entries.
    EXPECT_EQ(server.calls[0].actions.size(), 4);
    emit server.ActionInvoked(1, "open_dir");
    ASSERT_TRUE(wait_until([&] { return commands.size() == 1; }));
    EXPECT_EQ(commands[0], "open_dir 5");

    // The setting turned off: nothing more.
    settings.record().system.desktop_notify = false;
    integration.outcomes()->task_failed(task("6", "b.mp4"), "下载失败");
    QTest::qWait(100);
    EXPECT_EQ(server.calls.size(), 1u);

    // A running task in the table: the lock and the dock's progress follow.
    {
        // The braces end the lock's life before start(), so the table is free again when polling
        // begins to read it.
        auto lock = table.lock();
        download::TaskEntry entry;
        entry.task.task_id = "5";
        entry.task.filesize = 100;
        entry.slot.running = true;
        // Progress is kept in percent here and shown as a fraction on the dock: 40 becomes 0.4.
        // This is the only running entry, so its figure is the whole progress.
        entry.slot.shown_progress = 40;
        table.append(std::move(entry));
    }
    integration.start();
    ASSERT_TRUE(wait_until([&] { return !dock.updates.empty(); }, 3000));
    EXPECT_DOUBLE_EQ(dock.updates[0].properties.value("progress").toDouble(), 0.4);
    ASSERT_TRUE(wait_until([&] { return login.locks_given() == 1; }));
    // The entry is still marked as running, so the release of the lock and the hidden count come
    // from stop(). That makes the second update; repeated polls of the unchanged table added none.
    integration.stop();
    EXPECT_TRUE(wait_until([&] { return !login.lock_open(0); }));
    ASSERT_TRUE(wait_until([&] { return dock.updates.size() == 2; }));
    EXPECT_FALSE(dock.updates[1].properties.value("count-visible", true).toBool());
}

}  // namespace
}  // namespace zemlo
