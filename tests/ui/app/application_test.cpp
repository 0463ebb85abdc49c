// The shell's start-up steps, its windows, the exit question and its steps of the exit order,
// on a run directory of its own with the collaborators a composition root would hand it.
#include "app/application.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "app/windows/batch_download_window.h"
#include "app/widgets/flat_button.h"
#include "app/widgets/floating_menu.h"
#include "shell/handoff.h"
#include "app/windows/main_window.h"
#include "app/windows/popup_window.h"
#include "app/program_exit.h"
#include "shell/running_tasks.h"
#include "app/windows/settings_window.h"
#include "app/shell_notices.h"
#include "app/widgets/toast.h"
#include "app/windows/update_notice.h"
#include "fakes.h"
#include "local_service.h"
#include "settings/installation.h"
#include "settings/settings_store.h"
#include "support/silent_service.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

// Runs the real shell against a local HTTP service and files in a temporary folder, with fakes for
// the prompter, the exit request and the task table, so a test can read what the shell asked of
// them. A test creates its service, passes the address to make(), usually calls start(), and then
// acts through buttons or the application's own methods. The fake here reports whatever running
// count a test sets and remembers the last limit it was given. Answers and hand-offs arrive
// asynchronously, so tests wait for them with qWaitFor, which keeps Qt's event loop turning.
class FixedRunningTasks : public RunningTasks {
  public:
    int running = 0;
    // Stays -1 until the shell calls set_max_running(), so a start-up that never passes the limit
    // on shows up in the comparison with the settings.
    int limit = -1;
    int running_count() override { return running; }
    void set_max_running(int value) override { limit = value; }
};

// The collaborators, built before the shell and outliving it, as in the composition root.
struct ApplicationTest : ::testing::Test {
    // Declared first and therefore destroyed last: the folder outlives the settings store and the
    // hand-off slot, which are built on paths inside it.
    test::TempDir dir;
    test::FakePrompter prompter;
    test::CountingExit exit;
    FixedRunningTasks tasks;
    Installation installation;
    // Null until make() has run, because both this and handoff need files or paths that make()
    // prepares; tests may dereference them only afterwards.
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HandoffSlot> handoff;

    // Builds everything the shell needs but runs none of its start-up steps, which leaves a test
    // room to change the folder or the fakes before start().
    std::unique_ptr<Application> make(const std::string& base_url,
                                      const std::string& command_line = "Zemlo") {
        // Empty files are enough for check_companions() to succeed, so the names matter here and
        // not the contents.
        for (const char* companion : {"linkward", "player"}) test::write_file(dir / companion, "");
        test::write_file(dir / "installation", "[service]\nbase_url=" + base_url + "\n");
        installation = Installation::load(dir / "installation");
        settings = std::make_unique<SettingsStore>(FileLocations::portable(dir.path()));
        handoff = std::make_unique<HandoffSlot>(os::IniFile(dir / "config"));
        // Designated initializers have to follow the order in which ShellServices declares its
        // fields.
        return std::make_unique<Application>(ShellServices{.command_line = command_line,
                                                        .run_directory = dir.path(),
                                                        .installation = installation,
                                                        .settings = *settings,
                                                        .handoff = *handoff,
                                                        .tasks = tasks,
                                                        .prompter = prompter,
                                                        .exit = exit});
    }

    // The shell's steps in the order of the composition root.
    static bool start(Application& app) {
        // A failed check returns before any window is laid out, and the false result lets a test
        // tell this from a completed start.
        if (!app.check_companions()) return false;
        app.lay_out_main_window();
        app.load_settings();
        app.start_handoff_poller();
        app.load_private_font();
        app.load_secondary_windows();
        app.put_up_tray();
        app.finish_start_up();
        return true;
    }

    // Returns as soon as the check has ended, whatever its outcome, and false if 20 seconds pass
    // first; callers assert on it.
    static bool wait_for_update_check(Application& app) {
        return QTest::qWaitFor([&] { return app.update_checked(); }, 20000);
    }
};

TEST_F(ApplicationTest, StartUpLoadsEveryWindowHiddenAndShowsTheMainWindow) {
    test::LocalService service(R"({"code":0})");
    auto app = make(service.base_url());
    ASSERT_TRUE(start(*app));
    EXPECT_TRUE(app->main_window().isVisible());
    EXPECT_EQ(app->main_window().windowTitle(), "Zemlo");
    EXPECT_TRUE(app->floating_menu()->isHidden());
    EXPECT_TRUE(app->batch_window()->isHidden());
    EXPECT_TRUE(app->toast()->isHidden());
    EXPECT_TRUE(app->popup_window()->isHidden());
    EXPECT_EQ(app->popup_window()->windowTitle(), QString::fromUtf8("浏览器窗口"));
    EXPECT_EQ(app->popup_window()->title(), "Zemlo");
    // The settings' running limit reached the task table.
    EXPECT_EQ(tasks.limit, settings->record().down.max_down_num);
    // Without this wait the null notice below would prove nothing, since it is also null while the
    // answer is still on its way.
    ASSERT_TRUE(wait_for_update_check(*app));
    EXPECT_EQ(app->update_notice(), nullptr);
    EXPECT_EQ(user_agent_text(), "zemlo_win_1.0");
}

TEST_F(ApplicationTest, AnOfferedUpdateIsShownWhenTheAnswerArrives) {
    // Code 1 with data is the answer that offers an update; the other tests use code 0, which
    // offers none.
    test::LocalService service(R"({"code":1,"data":{"go_url":"https://example.org","notice":"新"}})");
    auto app = make(service.base_url());
    ASSERT_TRUE(start(*app));
    ASSERT_TRUE(wait_for_update_check(*app));
    ASSERT_NE(app->update_notice(), nullptr);
    EXPECT_TRUE(app->update_notice()->isVisible());
    EXPECT_EQ(service.body(), "type=win&ver=1.0");

    // "立即更新" ends the program through the exit request, without the exit question.
    tasks.running = 1;
    // With one task running, an ordinary quit would ask first, so the empty prompter list below
    // shows that this button takes a path around the question.
    app->update_notice()->update_button()->click();
    EXPECT_EQ(exit.requests, 1);
    EXPECT_TRUE(prompter.shown.isEmpty());
}

TEST_F(ApplicationTest, AServiceThatNeverAnswersDoesNotHoldStartUp) {
    // Held by pointer so that the test can destroy the service, and with it the connection, while
    // the application is still alive.
    auto service = std::make_unique<test::SilentService>();
    auto app = make(service->base_url());
    ASSERT_TRUE(start(*app));
    // Start-up has finished while the service still holds the check's request unanswered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->accepted() == 1; }, 20000));
    // One connection accepted and one still open means the request is pending, so the unfinished
    // check on the next line is not just a check that has yet to start.
    EXPECT_EQ(service->open(), 1);
    EXPECT_FALSE(app->update_checked());
    EXPECT_TRUE(app->main_window().isVisible());
    // Closing the connection ends the check at once: no update.
    service.reset();
    // The service's destructor closed the client's socket, and the check counts as done although
    // no answer came: update_checked() means finished, not succeeded.
    ASSERT_TRUE(wait_for_update_check(*app));
    EXPECT_EQ(app->update_notice(), nullptr);
}

TEST_F(ApplicationTest, QuittingWithRunningDownloadsAsksFirst) {
    test::LocalService service(R"({"code":0})");
    auto app = make(service.base_url());
    tasks.running = 2;
    ASSERT_TRUE(start(*app));

    // A refusal must leave the exit counter at 0; the later acceptance then raises it to exactly
    // 1.
    prompter.answer = false;
    app->floating_menu()->quit_button()->click();
    EXPECT_EQ(prompter.shown, QStringList{QString::fromUtf8("当前还有任务正在下载，确定关闭吗")});
    EXPECT_EQ(exit.requests, 0);

    prompter.answer = true;
    // The first attempt went through the menu's button and this one calls the method directly.
    app->request_quit();
    EXPECT_EQ(exit.requests, 1);
}

TEST_F(ApplicationTest, QuittingWithoutRunningDownloadsDoesNotAsk) {
    test::LocalService service(R"({"code":0})");
    auto app = make(service.base_url());
    ASSERT_TRUE(start(*app));
    app->request_quit();
    EXPECT_TRUE(prompter.shown.isEmpty());
    EXPECT_EQ(exit.requests, 1);
}

TEST_F(ApplicationTest, TheShellsExitStepsCloseItsWindowsAndStopTheHandoff) {
    test::LocalService service(R"({"code":0})");
    auto app = make(service.base_url());
    ASSERT_TRUE(start(*app));
    // The main window is the parent and deletes this widget, so the test must not.
    auto* download_window = new QWidget(&app->main_window());
    app->main_window().set_download_window(download_window);
    download_window->show();

    app->close_for_exit();
    EXPECT_TRUE(app->main_window().isHidden());
    EXPECT_TRUE(download_window->isHidden());
    app->stop_handoff_poller();
    // The poller is already stopped, so this message should find no reader; the zero timeout keeps
    // the call from waiting for one, and its result is not checked.
    handoff->hand_over("Zemlo magnet:?xt=late", std::chrono::milliseconds(0));
    // Keeps the event loop running for 1.5 seconds, giving a poller that had survived the stop a
    // chance to take the message.
    QTest::qWait(1500);
    EXPECT_TRUE(app->pending_magnets().empty());
    // The text is still under conn/data in the file the slot was built on, so nothing consumed it.
    EXPECT_EQ(os::IniFile(dir / "config").read("conn", "data", ""), "Zemlo magnet:?xt=late");
}

TEST_F(ApplicationTest, MagnetLinksWithoutAPageAreKeptInArrivalOrder) {
    test::LocalService service(R"({"code":0})");
    // The first link comes in on the program's own command line, the second through the hand-off
    // slot, as if from another start of the program.
    auto app = make(service.base_url(), "Zemlo magnet:?xt=first");
    ASSERT_TRUE(start(*app));
    ASSERT_TRUE(handoff->hand_over("Zemlo magnet:?xt=second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->pending_magnets().size() == 2; }, 10000));
    // Entries keep the whole command line, including the leading "Zemlo ", and not just the link.
    EXPECT_EQ(app->pending_magnets(),
              (std::vector<std::string>{"Zemlo magnet:?xt=first", "Zemlo magnet:?xt=second"}));
}

TEST_F(ApplicationTest, SettingsWindowOpensOnceFromEitherPlace) {
    test::LocalService service(R"({"code":0})");
    auto app = make(service.base_url());
    ASSERT_TRUE(start(*app));
    SettingsWindow* first = app->open_settings_window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), &app->main_window());
    app->floating_menu()->settings_button()->click();
    // The same pointer after a direct call, a click and another direct call shows that an open
    // window is reused.
    EXPECT_EQ(app->open_settings_window(), first);
}

TEST_F(ApplicationTest, ToastsFromAnotherThreadReachTheToast) {
    test::LocalService service(R"({"code":0})");
    auto app = make(service.base_url());
    ASSERT_TRUE(start(*app));
    std::thread worker([&] { app->notices().show_toast("已添加下载", false, 3); });
    // Joining first guarantees that show_toast() has returned, so the toast is hidden below
    // because its display is queued and not because the worker was late.
    worker.join();
    EXPECT_TRUE(app->toast()->isHidden());  // queued, not yet run
    // Delivers the queued call on this thread, where the widget lives.
    QApplication::processEvents();
    EXPECT_TRUE(app->toast()->isVisible());
    EXPECT_EQ(app->toast()->duration(), 3);
}

TEST_F(ApplicationTest, AMissingCompanionStopsStartUp) {
    test::LocalService service(R"({"code":0})");
    auto app = make(service.base_url());
    // Has to come after make(), which writes both companions, and before start(), which looks for
    // them.
    std::filesystem::remove(dir / "player");
    EXPECT_FALSE(start(*app));
    // An assertion that stops the test, because the next line indexes the first message.
    ASSERT_EQ(prompter.shown.size(), 1);
    EXPECT_TRUE(prompter.shown[0].contains("player"));
}

}  // namespace
}  // namespace zemlo
