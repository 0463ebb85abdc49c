// The tray icon: the program icon with the tip "Zemlo". A left click shows the main window
// (without restoring or activating it), a right click or the desktop's context request opens
// the floating menu at the mouse, a double click does nothing. Where the desktop has no tray
// the program runs on without one.
//
// Thread: UI thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QSystemTrayIcon;
class QWidget;

namespace zemlo {

class FloatingMenu;

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    TrayIcon(QWidget* main_window, FloatingMenu* menu, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Puts the icon up; false when the desktop offers no tray (yet).
    bool show();
    // Removes the icon.
    void remove();

    // The reactions to the tray's events; public so a desktop without a tray can be tested.
    void on_left_click();
    void on_context_request();

    QSystemTrayIcon* icon() const { return icon_; }

  private:
    QPointer<QWidget> main_window_;
    QPointer<FloatingMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace zemlo
