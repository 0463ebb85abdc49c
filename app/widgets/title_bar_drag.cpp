/*
 * Filters the bar's mouse events and moves the window, through the desktop's own move or by
 * following the pointer.
 */
#include "app/widgets/title_bar_drag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace zemlo {

TitleBarDrag::TitleBarDrag(QWidget* window, QWidget* bar) : QObject(bar), window_(window) {
    bar->installEventFilter(this);
}

bool TitleBarDrag::eventFilter(QObject* watched, QEvent* event) {
    // This pointer may be read only in the mouse cases below, as other event types pass here too.
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse->button() != Qt::LeftButton) break;
            // Once the desktop takes over, dragging_ stays false and the manual move below stays
            // idle.
            if (window_->windowHandle() && window_->windowHandle()->startSystemMove()) return true;
            dragging_ = true;
            offset_ = mouse->globalPosition().toPoint() - window_->frameGeometry().topLeft();
            return true;
        case QEvent::MouseMove:
            if (!dragging_) break;
            window_->move(mouse->globalPosition().toPoint() - offset_);
            return true;
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zemlo
