#include "app/widgets/glyph_button.h"

#include <QPainter>

#include <algorithm>

#include "app/widgets/ui_style.h"

namespace zemlo {

GlyphButton::GlyphButton(Glyph glyph, const Colours& colours, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), colours_(colours) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

GlyphButton::Colours GlyphButton::on_light(bool danger) {
    if (danger) {
        return {style::tab_normal(), Qt::white, QColor(0xe8, 0x4a, 0x4a), QColor(0xc9, 0x36, 0x36)};
    }
    return {style::tab_normal(), style::tab_selected(), QColor(0xee, 0xf4, 0xff),
            QColor(0xdc, 0xe9, 0xff)};
}

GlyphButton::Colours GlyphButton::on_accent(bool danger) {
    if (danger) {
        return {Qt::white, Qt::white, QColor(0xe8, 0x4a, 0x4a), QColor(0xc9, 0x36, 0x36)};
    }
    return {Qt::white, Qt::white, QColor(255, 255, 255, 40), QColor(255, 255, 255, 70)};
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();
    if (pressed || hovered_) {
        painter.fillRect(rect(), pressed ? colours_.background_pressed : colours_.background_hover);
    }
    const double side = std::min(width(), height()) * share_;
    const QRectF box(QPointF(0, 0), QSizeF(side, side));
    QRectF centred = box;
    centred.moveCenter(QRectF(rect()).center());
    paint_glyph(painter, glyph_, centred,
                hovered_ || pressed ? colours_.glyph_hover : colours_.glyph);
}

void GlyphButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GlyphButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace zemlo
