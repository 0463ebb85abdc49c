// The program's entry in the dock (the launcher-entry signal com.canonical.Unity.LauncherEntry
// `Update` on the session bus, understood by KDE Plasma's task manager and the common docks):
// a progress bar and a count on the program's icon. The entry is named by the desktop file's
// URI, "application://<id>.desktop". Signals need no listener: where no dock listens they are
// simply not heard.
//
// Thread: any one thread at a time.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace zemlo::desktop {

class LauncherEntry {
  public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kPath = "/org/zemlo/Zemlo/launcher_entry";

    LauncherEntry(QDBusConnection bus, QString app_uri);

    // Shows `progress` (0 to 1) and `count` on the icon. False when the bus is not connected.
    bool show(double progress, qint64 count);
    // Hides the progress bar and the count. False when the bus is not connected.
    bool clear();

    const QString& app_uri() const { return app_uri_; }

  private:
    bool send(const QVariantMap& properties);

    QDBusConnection bus_;
    QString app_uri_;
};

}  // namespace zemlo::desktop
