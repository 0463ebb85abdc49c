// The popup window's bar: Tab walks its buttons, Escape hides the window as the desktop's close
// request does, and only the bar's close button asks for the popup browser to be closed.
#include "app/windows/popup_window.h"

#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/glyph_button.h"

namespace zemlo {
namespace {

TEST(PopupWindowTest, EscapeHidesAndOnlyTheCloseButtonClosesThePopup) {
    PopupWindow window(100);
    int closed = 0;
    PopupWindow::Actions actions;
    actions.close_popup = [&] { ++closed; };
    window.set_actions(std::move(actions));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const std::vector<QWidget*> order = {window.back_button(), window.refresh_button(),
                                         window.minimise_button(), window.close_button()};
    order.front()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(window.focusWidget(), order[i]) << "step " << i;
    }

    // A key the page left reaches the window through the browser area.
    QTest::keyClick(window.browser_area(), Qt::Key_Escape);
    EXPECT_TRUE(window.isHidden());
    EXPECT_EQ(closed, 0);

    window.show();
    window.close_button()->setFocus();
    QTest::keyClick(window.close_button(), Qt::Key_Return);
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace zemlo
