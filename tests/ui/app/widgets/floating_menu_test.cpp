// The floating tray menu: where it opens, the close rule of its timer, losing activation, and
// its entries; and the tray icon's left click.
#include "app/widgets/floating_menu.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/flat_button.h"
#include "app/windows/tray_icon.h"

namespace zemlo {
namespace {

struct FloatingMenuTest : ::testing::Test {
    QPoint mouse{400, 500};
    FloatingMenu menu{100, [this] { return mouse; }};
};

TEST_F(FloatingMenuTest, OpensAboveTheMouseWithItsTimer) {
    EXPECT_EQ(menu.size(), QSize(90, 70));
    menu.open_at(QPoint(400, 500));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.pos(), QPoint(395, 430));
    EXPECT_TRUE(menu.timer_running());
    EXPECT_EQ(menu.outside_ticks(), 0);
    EXPECT_TRUE(menu.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(menu.main_button()->text(), QString::fromUtf8("主程序"));
    EXPECT_EQ(menu.settings_button()->geometry(), QRect(0, 25, 90, 20));
    EXPECT_EQ(menu.quit_button()->text(), QString::fromUtf8("退出"));
}

TEST_F(FloatingMenuTest, ClosesAtTheSecondConsecutiveTickOutside) {
    menu.open_at(QPoint(400, 500));
    mouse = QPoint(430, 460);  // inside
    menu.tick();
    EXPECT_EQ(menu.outside_ticks(), 0);
    mouse = QPoint(100, 100);
    menu.tick();
    EXPECT_TRUE(menu.isVisible());
    mouse = QPoint(430, 460);  // back inside: the count starts again
    menu.tick();
    EXPECT_EQ(menu.outside_ticks(), 0);
    mouse = QPoint(395, 460);  // on the left edge: not strictly inside
    menu.tick();
    EXPECT_TRUE(menu.isVisible());
    menu.tick();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(menu.timer_running());
}

TEST_F(FloatingMenuTest, LosingActivationClosesIt) {
    menu.open_at(QPoint(400, 500));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&menu));
    QWidget other;
    other.setGeometry(600, 100, 200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QApplication::processEvents();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(menu.timer_running());
}

TEST_F(FloatingMenuTest, EachEntryClosesTheMenuAndAsks) {
    int main_asked = 0, settings_asked = 0, quit_asked = 0;
    QObject::connect(&menu, &FloatingMenu::main_program_requested, [&] { ++main_asked; });
    QObject::connect(&menu, &FloatingMenu::settings_requested, [&] { ++settings_asked; });
    QObject::connect(&menu, &FloatingMenu::quit_requested, [&] { ++quit_asked; });
    for (FlatButton* entry : {menu.main_button(), menu.settings_button(), menu.quit_button()}) {
        menu.open_at(QPoint(400, 500));
        entry->click();
        EXPECT_FALSE(menu.isVisible());
        EXPECT_FALSE(menu.timer_running());
    }
    EXPECT_EQ(main_asked, 1);
    EXPECT_EQ(settings_asked, 1);
    EXPECT_EQ(quit_asked, 1);
}

TEST(FloatingMenuScale, GrowsWithThePercentage) {
    FloatingMenu menu(144);
    EXPECT_EQ(menu.size(), QSize(130, 101));
    EXPECT_EQ(menu.quit_button()->geometry(), QRect(0, 72, 130, 29));
}

TEST(TrayIcon, LeftClickShowsTheWindowWithoutRestoringIt) {
    QWidget main;
    FloatingMenu menu(100);
    TrayIcon tray(&main, &menu);
    tray.on_left_click();
    EXPECT_TRUE(main.isVisible());

    main.setWindowState(Qt::WindowMinimized);
    main.hide();
    tray.on_left_click();
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(main.isMinimized());

    tray.on_context_request();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(menu.timer_running());
}

}  // namespace
}  // namespace zemlo
