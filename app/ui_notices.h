// ShellNotices on the Qt windows: calls from other threads are queued to the user-interface
// thread; calls made on it run at once.
//
// Thread: any; the windows are touched on the UI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include "app/shell_notices.h"

namespace zemlo {

class MainWindow;
class Toast;

class UiNotices : public QObject, public ShellNotices {
    Q_OBJECT
  public:
    // Lives on the UI thread (the thread that creates it).
    UiNotices(MainWindow* main_window, Toast* toast, QObject* parent = nullptr);

    void show_toast(std::string_view text, bool failure, int seconds) override;
    void bring_to_front() override;

  private:
    QPointer<MainWindow> main_window_;
    QPointer<Toast> toast_;
};

}  // namespace zemlo
