/*
 * Builds the D-Bus services first and then the two objects that use them: the notifier, which
 * receives the download manager's task outcomes, and the activity object, which drives the
 * inhibitor and the dock from the task table. Both work through raw pointers, so the settings
 * store, the main window and the task table must outlive this object. start() and stop() affect
 * only the activity object; outcomes() can be used as soon as construction ends.
 */
#include "app/desktop_integration.h"

#include "app/desktop_entry.h"
#include "app/download_activity.h"
#include "app/windows/main_window.h"
#include "app/task_notifier.h"
#include "download/running_progress.h"
#include "platform/desktop/desktop_notifications.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/launcher_entry.h"
#include "platform/desktop/sleep_inhibitor.h"
#include "settings/settings_store.h"

namespace zemlo {

DesktopIntegration::DesktopIntegration(Services services, const QDBusConnection& session_bus,
                                       const QDBusConnection& system_bus)
    : notifications_(std::make_unique<desktop::DesktopNotifications>(
          session_bus, QStringLiteral("Zemlo"), QString::fromLatin1(kDesktopEntryId))),
      file_manager_(std::make_unique<desktop::FileManager>(session_bus)),
      inhibitor_(std::make_unique<desktop::SleepInhibitor>(
          system_bus, session_bus, QStringLiteral("Zemlo"), QString::fromUtf8("正在下载文件"))),
      dock_(std::make_unique<desktop::LauncherEntry>(session_bus,
                                                     QString::fromLatin1(kDesktopEntryUri))) {
    // The lambdas below capture these pointers by value because `services` is a parameter and is
    // gone when the constructor returns.
    SettingsStore* settings = &services.settings;
    MainWindow* window = &services.main_window;
    notifier_ = std::make_unique<TaskNotifier>(TaskNotifierServices{
        .notifications = notifications_.get(),
        .enabled = [settings] { return settings->record().system.desktop_notify; },
        .window_in_front = [window] { return window->in_front(); },
        .file_menu = std::move(services.file_menu)});
    download::TaskTable* table = &services.table;
    activity_ = std::make_unique<DownloadActivity>(
        [table] { return download::running_progress(*table); }, inhibitor_.get(), dock_.get());
}

// Defined here because the header only forward-declares the members' types, and unique_ptr needs
// them complete to delete them. Reverse declaration order destroys activity_ and notifier_ before
// the services they point to.
DesktopIntegration::~DesktopIntegration() = default;

download::TaskOutcomes* DesktopIntegration::outcomes() { return notifier_.get(); }

void DesktopIntegration::start() { activity_->start(); }

void DesktopIntegration::stop() { activity_->stop(); }

}  // namespace zemlo
