// The floating tray menu: where it opens (also at the screen's edges), the close rule of its
// timer, losing activation, its entries and keys; and the tray icon's clicks.
#include "app/widgets/floating_menu.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/flat_button.h"
#include "app/windows/tray_icon.h"

namespace zemlo {
namespace {

// Drives the tray menu directly: the tests open it at a chosen point, set a pretend mouse position
// and call tick() by hand, so the close rule is checked without waiting for the real timer. The
// menu asks for the mouse through the lambda it is given, so assigning `mouse` changes what the
// next tick sees. The tray tests build a menu without that lambda, and their edge test moves the
// real cursor instead. Both edge tests walk the same table of points, worked out from the
// available area of the primary screen.
struct FloatingMenuTest : ::testing::Test {
    QPoint mouse{400, 500};
    FloatingMenu menu{100, [this] { return mouse; }};
};

TEST_F(FloatingMenuTest, OpensAboveTheMouseWithItsTimer) {
    EXPECT_EQ(menu.size(), QSize(90, 70));
    menu.open_at(QPoint(400, 500));
    EXPECT_TRUE(menu.isVisible());
    // The menu opens 5 pixels left of the mouse and its full height above it: 400 − 5 = 395 and
    // 500 − 70 = 430. It covers rows 430 to 499, so the mouse at row 500 is just below it.
    EXPECT_EQ(menu.pos(), QPoint(395, 430));
    EXPECT_TRUE(menu.timer_running());
    EXPECT_EQ(menu.outside_ticks(), 0);
    EXPECT_TRUE(menu.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(menu.main_button()->text(), QString::fromUtf8("主程序"));
    EXPECT_EQ(menu.settings_button()->geometry(), QRect(0, 25, 90, 20));
    EXPECT_EQ(menu.quit_button()->text(), QString::fromUtf8("退出"));
}

// A mouse position at each edge and corner of the screen's available area.
struct EdgeCase {
    const char* name;
    // A function of the area, not a fixed point, because the screen's size is known only when a
    // test runs. The lambdas in the table capture nothing, so they convert to this plain pointer.
    QPoint (*at)(const QRect& area);
};
const EdgeCase kEdges[] = {
    {"left", [](const QRect& a) { return QPoint(a.left(), a.center().y()); }},
    {"right", [](const QRect& a) { return QPoint(a.right(), a.center().y()); }},
    {"top", [](const QRect& a) { return QPoint(a.center().x(), a.top()); }},
    {"bottom", [](const QRect& a) { return QPoint(a.center().x(), a.bottom()); }},
    {"top left", [](const QRect& a) { return a.topLeft(); }},
    {"top right", [](const QRect& a) { return a.topRight(); }},
    {"bottom left", [](const QRect& a) { return a.bottomLeft(); }},
    {"bottom right", [](const QRect& a) { return a.bottomRight(); }},
};

// Call this from a test body, not from a static initialiser: there is no primary screen before the
// application object exists.
QRect available_area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Wherever the tray or the mouse is, the menu opens fully inside the available area, as close
// to the mouse as it fits.
TEST_F(FloatingMenuTest, OpensInsideTheScreenAtEachEdge) {
    const QRect area = available_area();
    for (const EdgeCase& edge : kEdges) {
        SCOPED_TRACE(edge.name);
        const QPoint at = edge.at(area);
        menu.open_at(at);
        EXPECT_TRUE(area.contains(menu.frameGeometry()))
            << menu.frameGeometry().x() << "," << menu.frameGeometry().y();
        // Next to the mouse: the menu touches the mouse's column and row.
        EXPECT_LE(menu.x(), at.x());
        // x + width is one past the menu's last column, so a mouse directly beside the menu still
        // counts as touching. The row checks allow the same single pixel: opened at (400, 500),
        // the menu gives 430 + 70 = 500.
        EXPECT_GE(menu.x() + menu.width(), at.x());
        EXPECT_LE(menu.y(), at.y() + 1);
        EXPECT_GE(menu.y() + menu.height(), at.y());
        menu.close_menu();
    }
}

// Opened at (400, 500), the menu spans x 395 to 485 and y 430 to 500, so (430, 460) is inside and
// (100, 100) is outside. The outside tick before the return inside must not count towards closing:
// it takes two more in a row at (395, 460).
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
    // Lets the menu handle any activation change still queued, since the wait above watches only
    // the other window.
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
        // Opened afresh for each entry, because the click before it closed the menu.
        menu.open_at(QPoint(400, 500));
        entry->click();
        EXPECT_FALSE(menu.isVisible());
        EXPECT_FALSE(menu.timer_running());
    }
    // Three clicks and one request of each kind: no entry also sends another entry's signal.
    EXPECT_EQ(main_asked, 1);
    EXPECT_EQ(settings_asked, 1);
    EXPECT_EQ(quit_asked, 1);
}

TEST_F(FloatingMenuTest, TabAndEnterPickAnEntryAndEscapeClosesTheMenu) {
    int settings_asked = 0, quit_asked = 0;
    QObject::connect(&menu, &FloatingMenu::settings_requested, [&] { ++settings_asked; });
    QObject::connect(&menu, &FloatingMenu::quit_requested, [&] { ++quit_asked; });
    menu.open_at(QPoint(400, 500));
    EXPECT_EQ(menu.focusWidget(), menu.main_button());
    QTest::keyClick(menu.main_button(), Qt::Key_Tab);
    ASSERT_EQ(menu.focusWidget(), menu.settings_button());
    QTest::keyClick(menu.settings_button(), Qt::Key_Return);
    EXPECT_EQ(settings_asked, 1);
    EXPECT_FALSE(menu.isVisible());

    // The second opening follows a pick by keyboard, so it also shows that the menu can be used
    // again. Escape must close it without asking to quit.
    menu.open_at(QPoint(400, 500));
    QTest::keyClick(menu.main_button(), Qt::Key_Escape);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(menu.timer_running());
    EXPECT_EQ(quit_asked, 0);
}

TEST(FloatingMenuScale, GrowsWithThePercentage) {
    FloatingMenu menu(144);
    // Each length is scaled by 1.44 and rounded: 90 gives 129.6, so 130, and 70 gives 100.8, so
    // 101. The quit entry's 20 pixel height becomes 28.8, so 29.
    EXPECT_EQ(menu.size(), QSize(130, 101));
    EXPECT_EQ(menu.quit_button()->geometry(), QRect(0, 72, 130, 29));
}

TEST(TrayIcon, LeftClickShowsTheWindowWithoutRestoringIt) {
    QWidget main;
    FloatingMenu menu(100);
    TrayIcon tray(&main, &menu);
    tray.on_left_click();
    EXPECT_TRUE(main.isVisible());

    // Minimised and then hidden: the click must make the window visible again but leave its
    // minimised state alone.
    main.setWindowState(Qt::WindowMinimized);
    main.hide();
    tray.on_left_click();
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(main.isMinimized());

    tray.on_context_request();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(menu.timer_running());
}

// The tray's context request opens the menu at the real mouse, inside the screen at every edge.
TEST(TrayIcon, ContextMenuAtEachEdgeOfTheScreenStaysInside) {
    QWidget main;
    FloatingMenu menu(100);
    TrayIcon tray(&main, &menu);
    const QRect area = available_area();
    for (const EdgeCase& edge : kEdges) {
        SCOPED_TRACE(edge.name);
        const QPoint at = edge.at(area);
        QCursor::setPos(at);
        // The cursor may arrive later than the call that moves it. Without this wait the menu
        // could open at the previous edge and the checks below would pass without testing this
        // one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == at; }, 5000));
        tray.on_context_request();
        EXPECT_TRUE(menu.isVisible());
        EXPECT_TRUE(area.contains(menu.frameGeometry()));
        // Closed so that the next request has to open it; a menu left open would satisfy the
        // visibility check by itself.
        menu.close_menu();
    }
}

}  // namespace
}  // namespace zemlo
