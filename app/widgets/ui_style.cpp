/*
 * Converts the designs' colour values and builds fonts from the application's font.
 */
#include "app/widgets/ui_style.h"

#include <QApplication>
#include <QWidget>

namespace zemlo::style {

QColor from_bgr(std::uint32_t bgr) {
    // Red sits in the lowest byte: 0xFF9946 gives red 0x46, green 0x99 and blue 0xFF.
    return QColor(static_cast<int>(bgr & 0xff), static_cast<int>((bgr >> 8) & 0xff),
                  static_cast<int>((bgr >> 16) & 0xff));
}

QFont design_font(int pixel_size, bool bold) {
    QFont font = QApplication::font();
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

void set_font_px(QWidget* widget, int pixel_size, bool bold) {
    widget->setFont(design_font(pixel_size, bold));
}

void use_private_face(QWidget* widget) {
    QFont font = widget->font();
    QStringList families{private_face()};
    // The application's own families follow as fallbacks for the private face.
    families << QApplication::font().families();
    font.setFamilies(families);
    widget->setFont(font);
}

}  // namespace zemlo::style
