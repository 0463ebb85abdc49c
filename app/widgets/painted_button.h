// The base of the buttons the shell paints itself (FlatButton, GlyphButton): the hand cursor,
// the hover state their painting follows, the keyboard focus mark, and the keys: Space presses
// the focused button as on any button, and so do Enter and Return, so a window's default
// button never takes an Enter meant for the button that has the focus.
//
// Assistive tools see a push button named by its text, or by the name given with
// setAccessibleName where it shows no text.
//
// Thread: UI thread only.
#pragma once

#include <QAbstractButton>

namespace zemlo {

class PaintedButton : public QAbstractButton {
    Q_OBJECT
  protected:
    explicit PaintedButton(QWidget* parent);

    bool hovered() const { return hovered_; }

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool hovered_ = false;
};

}  // namespace zemlo
