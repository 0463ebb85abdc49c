// The drop shadow of the shell's borderless windows: a separate translucent window that lies
// around its window, lets every click through, never takes the focus and follows the window
// (moves, resizes, shows and hides with it).
//
// Thread: UI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace zemlo {

class WindowShadow : public QWidget {
    Q_OBJECT
  public:
    // Follows `target` from now on; a window of its own, owned by `target`.
    WindowShadow(QWidget* target, const QColor& colour, int size);

    QColor colour() const { return colour_; }
    int shadow_size() const { return size_; }

    // The shadow's picture for a window of `outer` size (the window grown by `size` on every
    // side): rings of rounded rectangles, one pixel wide, in `colour` with rising alpha from
    // the outside in; the inner rectangle stays empty.
    static QImage render(const QSize& outer, const QColor& colour, int size);

    // Moves, shows or hides the shadow for the target's current state.
    void follow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QPointer<QWidget> target_;
    QColor colour_;
    int size_;
    QImage picture_;
};

// True when this desktop can show translucent windows (a compositing manager runs on X11).
// Without one a shadow would be an opaque frame, so none is made.
bool shadows_supported();

// Gives `window` its shadow (once); returns it, or nullptr when the desktop cannot show one.
WindowShadow* attach_shadow(QWidget* window, const QColor& colour, int size);

}  // namespace zemlo
