// The main window: layout and larger sizes, the kept place, tab switch, the download window in its
// body, dragging, bring_to_front and the close request.
#include "app/windows/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSizeGrip>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/glyph_button.h"
#include "app/widgets/tab_label.h"
#include "app/widgets/ui_style.h"
#include "app/windows/main_window_placement.h"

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

// The list is part of the body, not a window of its own: it moves, minimises and restores with
// the main window, and nothing can put the main window over it.
TEST_F(MainWindowTest, TheDownloadWindowIsAWidgetOfTheBody) {
    EXPECT_FALSE(download.isWindow());
    EXPECT_EQ(download.parentWidget(), &window);
    EXPECT_EQ(download.geometry(), window.content()->geometry());
    EXPECT_FALSE(download.isVisible());

    window.select_tab(1);
    EXPECT_TRUE(download.isVisible());
    window.move(220, 90);
    QApplication::processEvents();
    EXPECT_EQ(download.mapToGlobal(QPoint(0, 0)), window.mapToGlobal(QPoint(0, 76)));

    // Hidden and shown with the main window; the transfers tab stays selected.
    window.hide();
    EXPECT_FALSE(download.isVisible());
    EXPECT_EQ(window.selected_tab(), 1);
    window.bring_to_front();
    EXPECT_TRUE(download.isVisible());
}

// The list page's close button hides the list: the cloud tab comes back, not an empty body.
TEST_F(MainWindowTest, HidingTheListSelectsTheCloudTab) {
    window.select_tab(1);
    download.hide();
    EXPECT_EQ(window.selected_tab(), 0);
    EXPECT_TRUE(window.content()->isVisible());
    EXPECT_EQ(text_colour(window.tab_label(0)), style::tab_selected());

    window.select_tab(1);
    EXPECT_TRUE(download.isVisible());
}

// Made larger, the bar and its line stretch, the right-hand buttons keep their distance to the
// right edge and the body (and the list in it) fills the rest; the layout's size is the least.
TEST_F(MainWindowTest, FollowsALargerSizeAndKeepsTheLayoutsAsTheLeast) {
    window.select_tab(1);
    window.resize(1300, 750);
    QApplication::processEvents();
    EXPECT_EQ(window.bar()->geometry(), QRect(0, 0, 1300, 75));
    EXPECT_EQ(window.close_button()->geometry(), QRect(1235, 25, 45, 29));
    EXPECT_EQ(window.minimise_button()->x(), 1190);
    EXPECT_EQ(window.content()->geometry(), QRect(0, 76, 1300, 675));
    EXPECT_EQ(download.geometry(), window.content()->geometry());
    EXPECT_EQ(window.tab_label(1)->geometry(), QRect(406, 20, 75, 30));
    // The grip sits in the lower right corner, over the list.
    EXPECT_EQ(window.size_grip()->geometry().bottomRight(), window.rect().bottomRight());
    EXPECT_LT(window.size_grip()->width(), 40);

    window.resize(600, 300);
    QApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(1100, 600));
    EXPECT_EQ(window.close_button()->geometry(), QRect(1035, 25, 45, 29));
}

// The kept place is used again only where a screen is now; the size is bounded by that
// screen and by the layout.
TEST(MainWindowPlacement, KeptPlacesAreUsedOnlyOnAScreen) {
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QSize least(1100, 600);
    struct Case {
        const char* name;
        const char* kept;
        std::optional<QRect> restored;
    };
    const Case cases[] = {
        {"on the first screen", "100,50,1200,700", QRect(100, 50, 1200, 700)},
        {"on the second screen", "2000,100,1100,600", QRect(2000, 100, 1100, 600)},
        {"bar half off the left edge", "-500,10,1100,600", QRect(-500, 10, 1100, 600)},
        {"bar above the screens", "100,-300,1100,600", std::nullopt},
        {"right of every screen", "3300,100,1100,600", std::nullopt},
        {"below the second screen", "2000,1030,1100,600", std::nullopt},
        {"larger than its screen", "1920,0,1200,2000", QRect(1920, 0, 1200, 1024)},
        {"smaller than the layout", "10,10,400,300", QRect(10, 10, 1100, 600)},
        {"empty", "", std::nullopt},
        {"three numbers", "1,2,3", std::nullopt},
        {"a word", "10,10,wide,600", std::nullopt},
        {"trailing text", "10,10,1100,600,", std::nullopt},
        {"no size", "10,10,0,600", std::nullopt},
        {"far out", "99999999,0,1100,600", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restorable_placement(c.kept, screens, 75, least), c.restored);
    }
    EXPECT_EQ(parse_placement(placement_text(QRect(-20, 30, 1200, 700))),
              QRect(-20, 30, 1200, 700));
}

TEST_F(MainWindowTest, RestoresAKeptPlaceOnTheScreenAndReportsItsOwn) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect centred = window.geometry();
    const QRect kept(area.x() + 40, area.y() + 30, 1200, 650);
    EXPECT_TRUE(window.restore_placement(placement_text(kept)));
    QApplication::processEvents();
    EXPECT_EQ(window.placement(), kept);
    EXPECT_EQ(window.close_button()->x(), 1135);

    // A place on no screen leaves the window where it is.
    window.setGeometry(centred);
    EXPECT_FALSE(window.restore_placement(placement_text(QRect(area.right() + 500, 0, 1100, 600))));
    EXPECT_EQ(window.placement(), centred);

    // Moved, the window tells once it has stayed put.
    int told = 0;
    QObject::connect(&window, &MainWindow::placement_changed, [&] { ++told; });
    window.move(window.x() + 10, window.y() + 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return told == 1; }, 10000));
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

// "In front" (no desktop notification then) counts the windows the main window owns, such as
// the settings window.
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

// The page is made after the window is shown; the first activation finds it and gives it the
// focus, and Tab goes on from it to the bar.
TEST(MainWindowFocus, TheFirstActivationPutsTheFocusInThePage) {
    MainWindow window;
    window.show();
    auto* page = new QLineEdit(window.content());
    page->show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(window.focusWidget(), page);
    QTest::keyClick(page, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), window.tab_label(0));
}

TEST_F(MainWindowTest, TabWalksTheTabsAndTheBarsButtonsAndSpaceOrEnterSelectsATab) {
    const std::vector<QWidget*> order = {window.tab_label(0), window.tab_label(1),
                                         window.settings_button(), window.minimise_button(),
                                         window.close_button()};
    order.front()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(window.focusWidget(), order[i]) << "step " << i;
    }
    QTest::keyClick(window.tab_label(1), Qt::Key_Space);
    EXPECT_EQ(window.selected_tab(), 1);
    EXPECT_TRUE(window.tab_label(1)->is_selected());
    EXPECT_FALSE(window.tab_label(0)->is_selected());
    QTest::keyClick(window.tab_label(0), Qt::Key_Return);
    EXPECT_EQ(window.selected_tab(), 0);
    // Escape belongs to the page: the main window stays.
    QTest::keyClick(window.tab_label(0), Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace zemlo
