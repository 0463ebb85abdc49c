/*
 * Decides when a self-painted widget shows keyboard focus, and draws the dotted outline.
 */
#include "app/widgets/focus_mark.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

namespace zemlo {

bool shows_focus_mark(const QWidget* widget) {
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint_focus_mark(QPainter& painter, const QRectF& rect, const QColor& colour, double radius) {
    // Saved and restored so the caller's pen, brush and hints survive.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour);
    pen.setWidthF(1.5);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The inset keeps the 1.5-wide stroke, centred on its path, inside the widget's edge.
    painter.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
    painter.restore();
}

}  // namespace zemlo
