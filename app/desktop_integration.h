// The desktop's services for the downloads, over D-Bus: notifications of completed and failed
// downloads (TaskNotifier), the file manager that shows a task's file selected, the sleep
// inhibitor and the dock's progress (DownloadActivity). Each part does nothing where the
// desktop does not offer its service, so the program behaves as without them.
//
// Life: built by the composition root after the download component (its notifications' actions
// reach the list commands); file_manager() and outcomes() are handed to the download
// component's load; start() once the download window exists; stop() in the exit order after
// the running downloads were stopped.
//
// Thread: the user-interface thread.
#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <string_view>

namespace zemlo {

class DownloadActivity;
class MainWindow;
class SettingsStore;
class TaskNotifier;

namespace desktop {
class DesktopNotifications;
class FileManager;
class LauncherEntry;
class SleepInhibitor;
}  // namespace desktop

namespace download {
class TaskOutcomes;
class TaskTable;
}  // namespace download

class DesktopIntegration {
  public:
    struct Services {
        SettingsStore& settings;
        MainWindow& main_window;
        download::TaskTable& table;
        // The transfer list's `file_menu` (command word, task id).
        std::function<void(std::string_view, std::string_view)> file_menu;
    };

    // `session_bus` holds the notification server, the file manager, the portal and the dock;
    // `system_bus` holds login1.
    DesktopIntegration(Services services, const QDBusConnection& session_bus,
                       const QDBusConnection& system_bus);
    ~DesktopIntegration();

    desktop::FileManager* file_manager() { return file_manager_.get(); }
    download::TaskOutcomes* outcomes();

    void start();
    void stop();

  private:
    std::unique_ptr<desktop::DesktopNotifications> notifications_;
    std::unique_ptr<desktop::FileManager> file_manager_;
    std::unique_ptr<desktop::SleepInhibitor> inhibitor_;
    std::unique_ptr<desktop::LauncherEntry> dock_;
    std::unique_ptr<TaskNotifier> notifier_;
    std::unique_ptr<DownloadActivity> activity_;
};

}  // namespace zemlo
