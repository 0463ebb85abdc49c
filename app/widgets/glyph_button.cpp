/*
 * Paints a button that shows an icon instead of text. The colour sets come from on_light and
 * on_accent, each with a red variant for dangerous actions; paintEvent chooses among them by state
 * and leaves the drawing to paint_glyph and paint_focus_mark.
 */
#include "app/widgets/glyph_button.h"

#include <QPainter>

#include <algorithm>

#include "app/widgets/focus_mark.h"
#include "app/widgets/ui_style.h"

namespace zemlo {

GlyphButton::GlyphButton(Glyph glyph, const Colours& colours, QWidget* parent)
    : PaintedButton(parent), glyph_(glyph), colours_(colours) {
    // Focus is taken by Tab only, so a click leaves it where it was.
    setFocusPolicy(Qt::TabFocus);
}

void GlyphButton::set_words(const QString& words) {
    setToolTip(words);
    setAccessibleName(words);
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
    // Translucent white lightens whatever bar colour lies beneath, more strongly when pressed.
    return {Qt::white, Qt::white, QColor(255, 255, 255, 40), QColor(255, 255, 255, 70)};
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();
    // Keyboard focus lights the button just as hovering does; at rest no background is painted.
    const bool lit = pressed || hovered() || shows_focus_mark(this);
    if (lit) {
        painter.fillRect(rect(), pressed ? colours_.background_pressed : colours_.background_hover);
    }
    // The icon is sized from the shorter side, so a 40 by 30 button gives it 30 * share_.
    const double side = std::min(width(), height()) * share_;
    const QRectF box(QPointF(0, 0), QSizeF(side, side));
    QRectF centred = box;
    centred.moveCenter(QRectF(rect()).center());
    paint_glyph(painter, glyph_, centred, lit ? colours_.glyph_hover : colours_.glyph);
    if (shows_focus_mark(this)) paint_focus_mark(painter, QRectF(rect()), colours_.glyph_hover);
}

}  // namespace zemlo
