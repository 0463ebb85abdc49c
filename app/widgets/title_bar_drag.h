// Moving a frameless window by its top bar: an event filter on the bar. A left press asks the
// desktop to move the window (also works on Wayland); where it cannot, the window follows the
// mouse until the button is released.
//
// Thread: UI thread only.
#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace zemlo {

class TitleBarDrag : public QObject {
    Q_OBJECT
  public:
    // Installs itself on `bar`, a child of `window`, and lives as long as the bar.
    TitleBarDrag(QWidget* window, QWidget* bar);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    QPoint offset_;  // from the window's frame corner to the mouse at the press
    bool dragging_ = false;
};

}  // namespace zemlo
