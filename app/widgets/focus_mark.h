// The keyboard focus mark of the widgets the shell paints itself: a thin line just inside the
// widget. It is drawn only while the focus came by the keyboard (Tab, Backtab) in the widget's
// window, so a click or a window's first activation leaves no mark.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace zemlo {

// True when `widget` has the focus and its window is being walked with the keyboard.
bool shows_focus_mark(const QWidget* widget);

// Draws the mark one pixel inside `rect`, its corners rounded by `radius`.
void paint_focus_mark(QPainter& painter, const QRectF& rect, const QColor& colour,
                      double radius = 0);

}  // namespace zemlo
