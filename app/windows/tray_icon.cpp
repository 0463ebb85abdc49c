/*
 * Routes the activations of one QSystemTrayIcon to two widgets it does not own, the main window
 * and the floating menu. Both are held through QPointer, so once either is destroyed its pointer
 * reads null and the event is dropped.
 */
#include "app/windows/tray_icon.h"

#include <QCursor>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/widgets/floating_menu.h"
#include "app/widgets/program_icon.h"

namespace zemlo {

TrayIcon::TrayIcon(QWidget* main_window, FloatingMenu* menu, QObject* parent)
    : QObject(parent), main_window_(main_window), menu_(menu) {
    icon_ = new QSystemTrayIcon(program_icon(), this);
    icon_->setToolTip("Zemlo");
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                switch (reason) {
                    case QSystemTrayIcon::Trigger:
                        on_left_click();
                        break;
                    case QSystemTrayIcon::Context:
                        on_context_request();
                        break;
                    default:  // a double click, a middle click: nothing
                        break;
                }
            });
}

// The body runs before QObject deletes its children, so icon_ is still valid when it is hidden
// here.
TrayIcon::~TrayIcon() { remove(); }

bool TrayIcon::show() {
    // Shown even without a tray: Qt puts the icon up when a tray appears later.
    icon_->show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::remove() {
    // Hiding keeps the object, so show() can put the same icon up again.
    if (icon_) icon_->hide();
}

void TrayIcon::on_left_click() {
    if (main_window_) main_window_->show();
}

void TrayIcon::on_context_request() {
    if (menu_) menu_->open_at(QCursor::pos());
}

}  // namespace zemlo
