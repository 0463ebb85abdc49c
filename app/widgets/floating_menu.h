// The floating tray menu: a small always-on-top window with "主程序", "设置" and "退出",
// opened at the mouse by the tray icon. It closes when another window is activated, or at the
// second consecutive timer tick with the mouse outside it, or at Escape. Tab walks its entries;
// Space or Enter picks the focused one.
//
// Thread: UI thread only.
#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace zemlo {

class FlatButton;

class FloatingMenu : public QWidget {
    Q_OBJECT
  public:
    // `percent` is the UI scale percentage after the 96 rule. `cursor` reports the mouse
    // position in global coordinates (the real cursor unless a test gives its own).
    explicit FloatingMenu(int percent, std::function<QPoint()> cursor = {});

    // Opens the menu for a mouse position: left = x − 5, top = y − the menu's height, moved
    // as little as needed to lie fully inside the available area of the screen under the
    // mouse; shows it on top, focuses "主程序", activates it and restarts the timer.
    void open_at(const QPoint& cursor);

    // Hides the menu and stops its timer.
    void close_menu();

    // One timer period: the mouse strictly inside resets the counter, outside counts up, and
    // the second consecutive tick outside closes the menu.
    void tick();

    int outside_ticks() const { return outside_ticks_; }
    bool timer_running() const { return timer_.isActive(); }
    FlatButton* main_button() const { return main_; }
    FlatButton* settings_button() const { return settings_; }
    FlatButton* quit_button() const { return quit_; }

  signals:
    void main_program_requested();
    void settings_requested();
    void quit_requested();

  protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<QPoint()> cursor_;
    FlatButton* main_ = nullptr;
    FlatButton* settings_ = nullptr;
    FlatButton* quit_ = nullptr;
    QTimer timer_;  // `时钟1`
    int outside_ticks_ = 0;
    bool was_active_ = false;
};

}  // namespace zemlo
