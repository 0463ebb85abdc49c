/*
 * Turns a left press or an activation key into the activated signal without changing the selection
 * itself. The owner answers through set_selected, which stores the flag and tells assistive tools.
 */
#include "app/widgets/tab_label.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/widgets/accessible_role.h"
#include "app/widgets/focus_mark.h"

namespace zemlo {

TabLabel::TabLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    set_accessible_role(this, QAccessible::PageTab);
}

void TabLabel::set_selected(bool selected) {
    // Setting the same value again sends no event.
    if (selected == selected_) return;
    selected_ = selected;
    QAccessible::State changed;
    // The bit says which state changed, not its new value, so it is true on deselecting too.
    // selected_ is already updated for a tool that asks back at once.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TabLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit activated();
        return;
    }
    QLabel::mousePressEvent(event);
}

void TabLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit activated();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}

void TabLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (shows_focus_mark(this)) {
        QPainter painter(this);
        paint_focus_mark(painter, QRectF(rect()), palette().color(QPalette::WindowText), 3);
    }
}

}  // namespace zemlo
