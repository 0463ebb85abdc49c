// Colours, fonts and the private font face shared by the shell's windows.
//
// Colours in the window designs are given as Windows colour values (0x00BBGGRR); they are
// turned into Qt colours here once, so every window uses the same value. Fonts are set in
// pixels at the design scale and grow with the window tree (scale_window_tree), so a font is
// never scaled by the DPI twice.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

class QWidget;

namespace zemlo::style {

// A Windows colour value 0x00BBGGRR as a Qt colour.
QColor from_bgr(std::uint32_t bgr);

// The colours of the designs.
inline QColor tab_selected() { return from_bgr(0xFF9946); }  // the brand blue
inline QColor tab_normal() { return from_bgr(0x5D5D5D); }
inline QColor toast_failure() { return from_bgr(0x7600EC); }
inline QColor toast_success() { return from_bgr(0xE17100); }
inline QColor shadow() { return from_bgr(0xA8A8A8); }
inline constexpr int kShadowSize = 5;

// Colours of our own for what the designs leave open.
inline QColor text() { return QColor(0x33, 0x37, 0x3d); }
inline QColor muted_text() { return QColor(0x8a, 0x90, 0x99); }
inline QColor line() { return QColor(0xe4, 0xe7, 0xec); }
inline QColor panel() { return QColor(0xf4, 0xf6, 0xf9); }
inline QColor accent_dark() { return QColor(0x2f, 0x7c, 0xf0); }

// The face of the private font file `font.dat`.
inline const QString& private_face() {
    static const QString face = QString::fromUtf8("腾祥嘉丽细圆简");
    return face;
}

// The application's font at `pixel_size` pixels (design scale).
QFont design_font(int pixel_size, bool bold = false);

// Sets the widget's font to `pixel_size` pixels (design scale).
void set_font_px(QWidget* widget, int pixel_size, bool bold = false);

// Gives the widget the private font face, keeping its size; where the face is not installed
// the font system substitutes another with the same size.
void use_private_face(QWidget* widget);

}  // namespace zemlo::style
