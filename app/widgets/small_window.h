// The frame shared by the shell's small borderless windows (settings, batch download, update
// notice): a white window owned by the main window, a blue top bar `bg_bar` with the title
// label `标签1` and a close button, a thin border, the drop shadow, and dragging by the bar.
// From the keyboard: Tab walks the controls in their order with the close button last, Escape
// closes the window (what closing means is the window's own: hiding it or destroying it), and
// Enter presses the focused button, or else the window's default button when it has one.
//
// Thread: UI thread only.
#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace zemlo {

class GlyphButton;

class SmallWindow : public QWidget {
    Q_OBJECT
  public:
    // `design` is the window's size at scale 1; `title` the text of `标签1`; `close_name` and
    // `close_rect` the name and place of the bar's close button.
    SmallWindow(QWidget* owner, const QSize& design, const QString& title,
                const QString& close_name, const QRect& close_rect);

    QWidget* bar() const { return bar_; }
    QLabel* title() const { return title_; }
    GlyphButton* close_button() const { return close_; }

    // The button Enter and Return press while the focus is on no button; none by default.
    void set_default_button(QAbstractButton* button) { default_button_ = button; }
    QAbstractButton* default_button() const { return default_button_; }

    // Centres the window over its owner (over the screen when the owner is hidden), shows,
    // raises and activates it.
    void show_centred();

  protected:
    // Gives the window its shadow, puts the close button last in the Tab order and scales the
    // whole tree by percent / 100; the last step of a subclass's constructor.
    void finish(int percent);

    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* bar_ = nullptr;   // `bg_bar`
    QLabel* title_ = nullptr;  // `标签1`
    GlyphButton* close_ = nullptr;
    QAbstractButton* default_button_ = nullptr;
};

}  // namespace zemlo
