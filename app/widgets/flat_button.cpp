/*
 * Paints a text button from a Look, a set of colours and a corner radius that can be swapped at
 * run time. Each paint picks the fill from the press and hover state, then draws the text and, on
 * top, the focus mark.
 */
#include "app/widgets/flat_button.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widgets/focus_mark.h"
#include "app/widgets/ui_style.h"

namespace zemlo {

FlatButton::FlatButton(const QString& text, const Look& look, QWidget* parent)
    : PaintedButton(parent), look_(look) {
    setText(text);
}

FlatButton::Look FlatButton::primary() {
    return {style::tab_selected(),
            QColor(0x5c, 0xa6, 0xff),
            style::accent_dark(),
            Qt::white,
            Qt::white,
            4};
}

FlatButton::Look FlatButton::plain() {
    return {Qt::transparent, QColor(0xee, 0xf4, 0xff), QColor(0xdc, 0xe9, 0xff),
            style::text(),   style::tab_selected(),    0};
}

void FlatButton::set_look(const Look& look) {
    look_ = look;
    update();
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressed is tested first, because a button held down is usually hovered as well.
    const QColor fill = isDown()    ? look_.background_pressed
                        : hovered() ? look_.background_hover
                                    : look_.background;
    // The corner radius is a design value for a 35-pixel button; it follows the scale.
    const double radius = look_.radius * height() / 35.0;
    // A fully transparent fill is skipped, leaving what lies behind visible. With radius 4, a
    // button 70 pixels high gets corners of 4 * 70 / 35 = 8.
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(path, fill);
    }
    painter.setPen(hovered() ? look_.text_hover : look_.text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (shows_focus_mark(this)) paint_focus_mark(painter, QRectF(rect()), look_.text, radius);
}

}  // namespace zemlo
