// The toast's size, colour, timer and click-to-hide.
#include "app/widgets/toast.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace zemlo {
namespace {

// Shows toasts over a visible main window and advances them by calling tick() directly. Showing a
// toast sets its count to 1, each tick adds one, and reaching the duration hides the toast and
// stops the timer, so a duration of 4 lasts three ticks. `main` is declared before `toast` because
// the toast is built with its address and must be destroyed first.
struct ToastTest : ::testing::Test {
    QWidget main;
    Toast toast{&main, 100};

    void SetUp() override {
        main.setGeometry(200, 150, 1100, 600);
        main.show();
    }
};

TEST_F(ToastTest, DefaultDurationHidesAtTheFourthCount) {
    toast.show_toast(QString::fromUtf8("设置已保存"), false);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.timer_running());
    EXPECT_EQ(toast.counter(), 1);
    EXPECT_EQ(toast.duration(), Toast::kDefaultSeconds);
    toast.tick();
    toast.tick();
    EXPECT_TRUE(toast.isVisible());  // counts 2 and 3
    toast.tick();
    EXPECT_FALSE(toast.isVisible());
    EXPECT_FALSE(toast.timer_running());
}

TEST_F(ToastTest, SizeColourAndPlace) {
    toast.show_toast(QString::fromUtf8("已添加下载"), false, 3);
    EXPECT_EQ(toast.width(), 90);
    EXPECT_EQ(toast.label()->geometry().left(), 5);
    EXPECT_EQ(toast.label()->width(), 80);
    EXPECT_FALSE(toast.failure());
    // The toast's top lies 100 pixels above the main window's height, measured from its frame: 500
    // below the frame's top here.
    EXPECT_EQ(toast.frameGeometry().top(), main.frameGeometry().top() + main.height() - 100);
    toast.tick();
    EXPECT_FALSE(toast.isHidden());
    toast.tick();
    EXPECT_TRUE(toast.isHidden());  // duration 3: visible for two ticks
}

TEST_F(ToastTest, ScaledWidthAt120Percent) {
    Toast scaled(&main, 120);
    scaled.show_toast(QString::fromUtf8("已添加下载"), false);
    // The 90 pixels measured for the same text at 100 percent, times 1.2.
    EXPECT_EQ(scaled.width(), 108);
}

TEST_F(ToastTest, FailurePaintsRed) {
    toast.show_toast("abc", true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toast));
    const QImage image = toast.grab().toImage();
    // Pixel (1, 1) lies in the margin left of the label, so it shows the background and not the
    // text.
    EXPECT_EQ(QColor(image.pixel(1, 1)), QColor(0xEC, 0x00, 0x76));
    toast.show_toast("abc", false);
    EXPECT_EQ(QColor(toast.grab().toImage().pixel(1, 1)), QColor(0x00, 0x71, 0xE1));
}

TEST_F(ToastTest, ClickHidesAtOnceButTheTimerRunsToTheEnd) {
    toast.show_toast("abc", false, 4);
    QTest::mousePress(toast.label(), Qt::LeftButton);
    EXPECT_TRUE(toast.isHidden());
    EXPECT_TRUE(toast.timer_running());
    // Two ticks bring the count to 3 of 4, so the timer still runs; the third ends it, and the
    // toast stays hidden.
    toast.tick();
    toast.tick();
    EXPECT_TRUE(toast.timer_running());
    toast.tick();
    EXPECT_FALSE(toast.timer_running());
    EXPECT_TRUE(toast.isHidden());
}

TEST_F(ToastTest, ANewToastReplacesAndRestartsTheCount) {
    toast.show_toast("first", false, 4);
    toast.tick();
    toast.tick();
    // The count stands at 3 here. Had it carried over, the next tick would reach 4 and hide the
    // new toast, whose duration is 3, too early.
    toast.show_toast(QString::fromUtf8("下载失败"), true, 3);
    EXPECT_EQ(toast.counter(), 1);
    EXPECT_EQ(toast.duration(), 3);
    EXPECT_TRUE(toast.failure());
    EXPECT_EQ(toast.label()->text(), QString::fromUtf8("下载失败"));
    toast.tick();
    EXPECT_TRUE(toast.isVisible());
    toast.tick();
    EXPECT_TRUE(toast.isHidden());
}

}  // namespace
}  // namespace zemlo
