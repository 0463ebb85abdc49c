// The main window: layout, tab switch, download-window placement, dragging, bring_to_front and
// the close request.
#include "app/windows/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/glyph_button.h"
#include "app/widgets/ui_style.h"

namespace zemlo {
namespace {

QColor text_colour(QLabel* label) { return label->palette().color(QPalette::WindowText); }

struct MainWindowTest : ::testing::Test {
    MainWindow window;
    QWidget download{nullptr, Qt::Tool | Qt::FramelessWindowHint};

    void SetUp() override {
        window.apply_layout(ui::main_window_layout(96));
        download.resize(1100, 524);
        window.set_download_window(&download);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST_F(MainWindowTest, LaidOutAtTheDesignSizes) {
    EXPECT_EQ(window.size(), QSize(1100, 600));
    EXPECT_EQ(window.bar()->geometry(), QRect(0, 0, 1100, 75));
    EXPECT_EQ(window.close_button()->geometry(), QRect(1035, 25, 45, 29));
    EXPECT_EQ(window.content()->geometry(), QRect(0, 76, 1100, 525));
    EXPECT_EQ(window.tab_label(0)->text(), QString::fromUtf8("我的云盘"));
    EXPECT_EQ(window.tab_label(1)->text(), QString::fromUtf8("传输列表"));
    EXPECT_EQ(window.tab_label(0)->font().pixelSize(), 16);
}

TEST_F(MainWindowTest, ClickingATabSwitchesColoursUnderlineAndContent) {
    EXPECT_EQ(window.selected_tab(), 0);
    EXPECT_EQ(text_colour(window.tab_label(0)), style::tab_selected());
    EXPECT_TRUE(window.content()->isVisible());
    EXPECT_FALSE(download.isVisible());

    QTest::mousePress(window.tab_label(1), Qt::LeftButton);
    EXPECT_EQ(window.selected_tab(), 1);
    EXPECT_EQ(text_colour(window.tab_label(1)), style::from_bgr(0xFF9946));
    EXPECT_EQ(text_colour(window.tab_label(0)), style::from_bgr(0x5D5D5D));
    EXPECT_EQ(window.tab_underline()->x(), window.tab_label(1)->x());
    EXPECT_FALSE(window.content()->isVisible());
    EXPECT_TRUE(download.isVisible());

    // Clicking the selected tab again changes nothing.
    QTest::mousePress(window.tab_label(1), Qt::LeftButton);
    EXPECT_EQ(window.selected_tab(), 1);
    EXPECT_TRUE(download.isVisible());

    QTest::mousePress(window.tab_label(0), Qt::LeftButton);
    EXPECT_EQ(window.selected_tab(), 0);
    EXPECT_EQ(window.tab_underline()->x(), 291);
    EXPECT_TRUE(window.content()->isVisible());
    EXPECT_FALSE(download.isVisible());
    // The browser area is the same widget: its page stays as it was.
    EXPECT_EQ(window.content()->objectName(), "web1");
}

TEST_F(MainWindowTest, TheDownloadWindowFollowsEveryMoveVisibleOrNot) {
    ASSERT_FALSE(download.isVisible());
    window.move(150, 120);
    QApplication::processEvents();
    const QPoint origin = window.frameGeometry().topLeft();
    EXPECT_EQ(download.pos(), origin + QPoint(0, 76));

    window.select_tab(1);
    window.move(220, 90);
    QApplication::processEvents();
    EXPECT_EQ(download.pos(), window.frameGeometry().topLeft() + QPoint(0, 76));
}

TEST_F(MainWindowTest, DraggingStartsOnlyAfterTheMouseHasBeenOverTheBar) {
    EXPECT_FALSE(window.drag_anywhere());
    // A press before the mouse has moved over the bar does not drag.
    const QPoint start = window.pos();
    QTest::mousePress(window.bar(), Qt::LeftButton, {}, QPoint(600, 40));
    QTest::mouseRelease(window.bar(), Qt::LeftButton, {}, QPoint(600, 40));
    EXPECT_EQ(window.pos(), start);
    QMouseEvent hover(QEvent::MouseMove, QPointF(600, 40),
                      window.bar()->mapToGlobal(QPointF(600, 40)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window.bar(), &hover);
    EXPECT_TRUE(window.drag_anywhere());

    // Without a window manager the window follows the mouse itself.
    const QPoint before = window.pos();
    QTest::mousePress(window.bar(), Qt::LeftButton, {}, QPoint(600, 40));
    QMouseEvent move(QEvent::MouseMove, QPointF(650, 70),
                     window.bar()->mapToGlobal(QPointF(650, 70)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(window.bar(), &move);
    QTest::mouseRelease(window.bar(), Qt::LeftButton, {}, QPoint(650, 70));
    QApplication::processEvents();
    EXPECT_EQ(window.pos(), before + QPoint(50, 30));
}

TEST_F(MainWindowTest, CloseRequestAndCloseButtonOnlyHide) {
    window.set_tray_check([] { return true; });
    QCloseEvent close;
    QApplication::sendEvent(&window, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(window.isHidden());

    window.bring_to_front();
    EXPECT_TRUE(window.isVisible());
    window.close_button()->click();
    EXPECT_TRUE(window.isHidden());
}

// Without a tray nothing could bring a hidden window back: closing minimises it, and the
// tray is asked again at each close.
TEST_F(MainWindowTest, WithoutATrayClosingMinimisesInsteadOfHiding) {
    bool tray = false;
    window.set_tray_check([&tray] { return tray; });
    window.bring_to_front();

    QCloseEvent close;
    QApplication::sendEvent(&window, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(window.isHidden());
    EXPECT_TRUE(window.isMinimized());

    window.bring_to_front();
    EXPECT_FALSE(window.isMinimized());
    window.close_button()->click();
    EXPECT_FALSE(window.isHidden());
    EXPECT_TRUE(window.isMinimized());

    // A tray that appears later takes the window again.
    window.bring_to_front();
    tray = true;
    window.close_button()->click();
    EXPECT_TRUE(window.isHidden());
}

// "In front" (no desktop notification then) counts the windows the main window owns: the
// download window is a window of its own over the browser area.
TEST_F(MainWindowTest, InFrontWhileItOrAWindowItOwnsIsActive) {
    QWidget owned(&window, Qt::Window);
    QWidget stranger;
    window.bring_to_front();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(window.in_front());

    owned.show();
    owned.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owned));
    EXPECT_TRUE(window.in_front());

    stranger.show();
    stranger.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&stranger));
    EXPECT_FALSE(window.in_front());

    window.bring_to_front();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.hide();
    EXPECT_FALSE(window.in_front());
}

TEST_F(MainWindowTest, BringToFrontShowsAndRestores) {
    window.hide();
    window.bring_to_front();
    EXPECT_TRUE(window.isVisible());

    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(window.isMinimized());
    window.bring_to_front();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, SettingsButtonAsksForTheSettingsWindow) {
    int asked = 0;
    QObject::connect(&window, &MainWindow::settings_requested, [&] { ++asked; });
    window.settings_button()->click();
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace zemlo
