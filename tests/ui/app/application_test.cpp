// The start-up sequence's windows and the exit confirmation, on a run directory of its own.
#include "app/application.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "app/batch_download_window.h"
#include "app/flat_button.h"
#include "app/floating_menu.h"
#include "app/main_window.h"
#include "app/popup_window.h"
#include "app/settings_window.h"
#include "app/shell_notices.h"
#include "app/toast.h"
#include "app/update_notice.h"
#include "fakes.h"
#include "local_service.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

struct ApplicationTest : ::testing::Test {
    test::TempDir dir;
    test::FakePrompter* prompter = nullptr;

    std::unique_ptr<Application> start(const std::string& update_answer) {
        for (const char* companion : {"linkward", "player"}) test::write_file(dir / companion, "");
        service = std::make_unique<test::LocalService>(update_answer);
        test::write_file(dir / "installation", "[service]\nbase_url=" + service->base_url() + "\n");
        auto app = std::make_unique<Application>("Zemlo", dir.path());
        auto fake = std::make_unique<test::FakePrompter>();
        prompter = fake.get();
        app->set_prompter(std::move(fake));
        return app;
    }

    std::unique_ptr<test::LocalService> service;
};

TEST_F(ApplicationTest, StartUpLoadsEveryWindowHiddenAndShowsTheMainWindow) {
    auto app = start(R"({"code":0})");
    ASSERT_TRUE(app->start());
    EXPECT_TRUE(app->main_window().isVisible());
    EXPECT_EQ(app->main_window().windowTitle(), "Zemlo");
    EXPECT_TRUE(app->floating_menu()->isHidden());
    EXPECT_TRUE(app->batch_window()->isHidden());
    EXPECT_TRUE(app->toast()->isHidden());
    EXPECT_TRUE(app->popup_window()->isHidden());
    EXPECT_EQ(app->popup_window()->windowTitle(), QString::fromUtf8("浏览器窗口"));
    EXPECT_EQ(app->popup_window()->title(), "Zemlo");
    EXPECT_EQ(app->update_notice(), nullptr);
    EXPECT_EQ(app->user_agent(), "zemlo_win_1.0");
}

TEST_F(ApplicationTest, AnOfferedUpdateIsShownDuringStartUp) {
    auto app = start(R"({"code":1,"data":{"go_url":"https://example.org","notice":"新"}})");
    ASSERT_TRUE(app->start());
    ASSERT_NE(app->update_notice(), nullptr);
    EXPECT_TRUE(app->update_notice()->isVisible());
}

TEST_F(ApplicationTest, QuittingWithRunningDownloadsAsksFirst) {
    auto app = start(R"({"code":0})");
    int running = 2;
    int exit_work = 0;
    app->set_running_count([&] { return running; });
    app->set_exit_work([&] { ++exit_work; });
    ASSERT_TRUE(app->start());

    prompter->answer = false;
    app->floating_menu()->quit_button()->click();
    EXPECT_EQ(prompter->shown, QStringList{QString::fromUtf8("当前还有任务正在下载，确定关闭吗")});
    EXPECT_TRUE(app->main_window().isVisible());
    EXPECT_EQ(exit_work, 0);

    prompter->answer = true;
    app->request_quit();
    EXPECT_TRUE(app->main_window().isHidden());
    EXPECT_EQ(exit_work, 1);
}

TEST_F(ApplicationTest, QuittingWithoutRunningDownloadsDoesNotAsk) {
    auto app = start(R"({"code":0})");
    app->set_running_count([] { return 0; });
    ASSERT_TRUE(app->start());
    app->request_quit();
    EXPECT_TRUE(prompter->shown.isEmpty());
    EXPECT_TRUE(app->main_window().isHidden());
}

TEST_F(ApplicationTest, SettingsWindowOpensOnceFromEitherPlace) {
    auto app = start(R"({"code":0})");
    ASSERT_TRUE(app->start());
    SettingsWindow* first = app->open_settings_window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), &app->main_window());
    app->floating_menu()->settings_button()->click();
    EXPECT_EQ(app->open_settings_window(), first);
}

TEST_F(ApplicationTest, ToastsFromAnotherThreadReachTheToast) {
    auto app = start(R"({"code":0})");
    ASSERT_TRUE(app->start());
    std::thread worker([&] { app->notices().show_toast("已添加下载", false, 3); });
    worker.join();
    EXPECT_TRUE(app->toast()->isHidden());  // queued, not yet run
    QApplication::processEvents();
    EXPECT_TRUE(app->toast()->isVisible());
    EXPECT_EQ(app->toast()->duration(), 3);
}

TEST_F(ApplicationTest, AMissingCompanionStopsStartUp) {
    auto app = start(R"({"code":0})");
    std::filesystem::remove(dir / "player");
    EXPECT_FALSE(app->start());
    ASSERT_EQ(prompter->shown.size(), 1);
    EXPECT_TRUE(prompter->shown[0].contains("player"));
}

}  // namespace
}  // namespace zemlo
