/*
 * Keeps the hover flag in step with the pointer and turns a plain Enter or Return into a click;
 * other keys go on to QAbstractButton.
 */
#include "app/widgets/painted_button.h"

#include <QKeyEvent>

namespace zemlo {

PaintedButton::PaintedButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

void PaintedButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PaintedButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PaintedButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Auto-repeat is left out so a held key clicks once, and the keypad flag is masked because the
    // keypad's Enter carries it.
    if (enter && !event->isAutoRepeat() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace zemlo
