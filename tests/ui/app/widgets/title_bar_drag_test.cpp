// Dragging the frameless windows by their top bar (the popup window and the small windows
// share one drag filter).
#include "app/widgets/title_bar_drag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app/windows/popup_window.h"
#include "app/windows/update_notice.h"

namespace zemlo {
namespace {

void send_move(QWidget* bar, QPoint to, Qt::MouseButtons buttons) {
    QMouseEvent move(QEvent::MouseMove, QPointF(to), bar->mapToGlobal(QPointF(to)), Qt::NoButton,
                     buttons, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
}

// Without a window manager the window follows the mouse itself, only while the left button
// that pressed on the bar is down.
void expect_drags(QWidget& window, QWidget* bar) {
    const QPoint before = window.pos();
    send_move(bar, QPoint(30, 10), Qt::NoButton);
    EXPECT_EQ(window.pos(), before);

    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, 10));
    send_move(bar, QPoint(70, 40), Qt::LeftButton);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(70, 40));
    EXPECT_EQ(window.pos(), before + QPoint(50, 30));

    send_move(bar, QPoint(120, 90), Qt::NoButton);
    EXPECT_EQ(window.pos(), before + QPoint(50, 30));

    // The right button drags nothing.
    QTest::mousePress(bar, Qt::RightButton, {}, QPoint(20, 10));
    send_move(bar, QPoint(60, 10), Qt::RightButton);
    EXPECT_EQ(window.pos(), before + QPoint(50, 30));
}

TEST(TitleBarDrag, ThePopupWindowMovesByItsBar) {
    PopupWindow popup(100);
    expect_drags(popup, popup.bar());
}

TEST(TitleBarDrag, ASmallWindowMovesByItsBar) {
    UpdateOffer offer;
    offer.available = true;
    UpdateNotice notice(nullptr, offer, {});
    QWidget* bar = notice.findChild<QWidget*>("bg_bar");
    ASSERT_NE(bar, nullptr);
    expect_drags(notice, bar);
}

}  // namespace
}  // namespace zemlo
