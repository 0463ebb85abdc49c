// A borderless button that shows one line icon, with a hover and a pressed background; used
// for the close, minimise, settings, folder, back and refresh buttons of the shell.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include "app/widgets/glyph.h"

namespace zemlo {

class GlyphButton : public QAbstractButton {
    Q_OBJECT
  public:
    struct Colours {
        QColor glyph;
        QColor glyph_hover;
        QColor background_hover;
        QColor background_pressed;
    };

    GlyphButton(Glyph glyph, const Colours& colours, QWidget* parent = nullptr);

    // The icon's side as a share of the button's smaller side.
    void set_glyph_share(double share) { share_ = share; }

    // Colours for a button on a light bar and for one on the blue bar of the small windows;
    // `danger` gives the close button its red hover.
    static Colours on_light(bool danger = false);
    static Colours on_accent(bool danger = false);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    Glyph glyph_;
    Colours colours_;
    double share_ = 0.55;
    bool hovered_ = false;
};

}  // namespace zemlo
