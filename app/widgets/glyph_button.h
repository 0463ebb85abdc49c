// A borderless button that shows one line icon, with a hover and a pressed background; used
// for the close, minimise, settings, folder, back and refresh buttons of the shell. It takes the
// focus by Tab only, so a click leaves the focus where it was (in a page, in a field).
#pragma once

#include <QColor>

#include "app/widgets/glyph.h"
#include "app/widgets/painted_button.h"

namespace zemlo {

class GlyphButton : public PaintedButton {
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

    // The words of a button that shows no text: its tooltip, and the name assistive tools
    // read out.
    void set_words(const QString& words);

    // Colours for a button on a light bar and for one on the blue bar of the small windows;
    // `danger` gives the close button its red hover.
    static Colours on_light(bool danger = false);
    static Colours on_accent(bool danger = false);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Glyph glyph_;
    Colours colours_;
    double share_ = 0.55;
};

}  // namespace zemlo
