// The window shadow's picture and how it follows its window; scale_window_tree on a widget tree.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/scale_window_tree.h"
#include "app/widgets/ui_style.h"
#include "app/widgets/window_shadow.h"

namespace zemlo {
namespace {

// Checks the shadow at three levels: the picture it paints, the separate window that follows its
// target, and the helper that attaches one where the desktop supports it. The last test covers
// scale_window_tree, which resizes a window and the widgets inside it by a ratio of two
// percentages. Expected geometry is written as exact pixels, so a change in rounding shows up
// here.
TEST(WindowShadow, RingsRiseInAlphaAndTheInsideStaysEmpty) {
    const QSize outer(110, 60);
    const QImage image = WindowShadow::render(outer, style::shadow(), 5);
    const int mid_y = outer.height() / 2;
    const int mid_x = outer.width() / 2;
    for (int i = 1; i <= 5; ++i) {
        // Ring i lies i − 1 pixels in from every edge.
        EXPECT_EQ(qAlpha(image.pixel(i - 1, mid_y)), 20 * i) << "left ring " << i;
        EXPECT_EQ(qAlpha(image.pixel(outer.width() - i, mid_y)), 20 * i) << "right ring " << i;
        EXPECT_EQ(qAlpha(image.pixel(mid_x, i - 1)), 20 * i) << "top ring " << i;
        EXPECT_EQ(qAlpha(image.pixel(mid_x, outer.height() - i)), 20 * i) << "bottom ring " << i;
    }
    // The colour is the shadow grey (premultiplied in the image).
    const QColor ring = QColor::fromRgba(image.pixel(4, mid_y));
    EXPECT_EQ(ring.alpha(), 100);
    // Premultiplying rounds the colour: red 168 at alpha 100 is stored as 66, and dividing back
    // gives about 168.3. The tolerance of 2 absorbs that loss.
    EXPECT_NEAR(qRed(qUnpremultiply(image.pixel(4, mid_y))), 0xA8, 2);
    // The rings take pixels 0 to 4 on the left and 105 to 109 on the right, so 5 and 110 − 6 = 104
    // are the first clear columns.
    for (const QPoint p : {QPoint(5, mid_y), QPoint(mid_x, mid_y), QPoint(5, 5),
                           QPoint(outer.width() - 6, outer.height() - 6)}) {
        EXPECT_EQ(qAlpha(image.pixel(p)), 0) << p.x() << "," << p.y();
    }
    // The corners are rounded: the very corner pixel stays clear.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST(WindowShadow, FollowsItsWindow) {
    QWidget target(nullptr, Qt::FramelessWindowHint);
    target.setGeometry(300, 200, 400, 250);
    auto* shadow = new WindowShadow(&target, style::shadow(), 5);
    EXPECT_FALSE(shadow->isVisible());
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(shadow->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(shadow->windowFlags() & Qt::WindowDoesNotAcceptFocus);

    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    EXPECT_TRUE(shadow->isVisible());
    // The frame grown by the 5 pixel ring on each side: 400 × 250 at (300, 200) gives 410 × 260 at
    // (295, 195).
    EXPECT_EQ(shadow->geometry(), target.frameGeometry().adjusted(-5, -5, 5, 5));

    target.move(350, 260);
    target.resize(420, 270);
    QApplication::processEvents();
    EXPECT_EQ(shadow->geometry(), target.frameGeometry().adjusted(-5, -5, 5, 5));

    // No events are processed between hiding or showing the target and the check, so the shadow
    // must follow within the call itself. Minimising is given a round of events first.
    target.hide();
    EXPECT_FALSE(shadow->isVisible());
    target.show();
    EXPECT_TRUE(shadow->isVisible());
    target.setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_FALSE(shadow->isVisible());
}

TEST(WindowShadow, AttachedOnlyWhereTheDesktopCanShowIt) {
    QWidget target;
    WindowShadow* shadow = attach_shadow(&target, style::shadow(), 5);
    EXPECT_EQ(shadow != nullptr, shadows_supported());
    // Once per window.
    EXPECT_EQ(attach_shadow(&target, style::shadow(), 5), shadow);
}

TEST(scale_window_tree, ScalesChildrenFontsAndTheWindowAroundItsCentre) {
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(300, 200, 400, 250);
    auto* page = new QWidget(&window);
    page->setGeometry(71, 40, 329, 210);
    auto* label = new QLabel("x", page);
    label->setGeometry(126, 37, 80, 22);
    style::set_font_px(label, 13);
    auto* inherits = new QLabel("y", page);
    inherits->setGeometry(0, 0, 10, 10);
    // Declared after `window`, so it is destroyed first and leaves its parent's child list. In the
    // other order the parent would delete an object on the stack.
    QWidget owned(&window, Qt::Tool);
    owned.setGeometry(10, 10, 50, 50);

    scale_window_tree(&window, 100, 144);

    // Each number is scaled by 1.44 and rounded by itself, relative to the parent: 71 gives
    // 102.24, so 102, and 329 gives 473.76, so 474.
    EXPECT_EQ(page->geometry(), QRect(102, 58, 474, 302));
    EXPECT_EQ(label->geometry(), QRect(181, 53, 115, 32));
    EXPECT_EQ(label->font().pixelSize(), 19);  // 18.72 rounded
    // A label without a font of its own must not be given one, or it would stop inheriting its
    // parent's.
    EXPECT_FALSE(inherits->testAttribute(Qt::WA_SetFont));
    EXPECT_EQ(window.size(), QSize(576, 360));
    // The window grows by 176 × 110, and half of that goes to each side: 88 left and 55 up keep
    // the centre in place.
    EXPECT_EQ(window.pos(), QPoint(300 - 88, 200 - 55));
    // An owned window is not part of the tree.
    EXPECT_EQ(owned.geometry(), QRect(10, 10, 50, 50));

    // Scaling by 100/100 changes nothing.
    scale_window_tree(&window, 100, 100);
    EXPECT_EQ(window.size(), QSize(576, 360));
}

}  // namespace
}  // namespace zemlo
