// The desktop's file manager (org.freedesktop.FileManager1 on the session bus): shows files
// selected in their folders.
//
// Thread: the thread that created it (the user-interface thread), which must run an event loop.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace zemlo::desktop {

class FileManager : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kPath = "/org/freedesktop/FileManager1";
    static constexpr const char* kInterface = "org.freedesktop.FileManager1";
    // How long a file manager may take to answer (it may be started for the call).
    static constexpr int kAnswerTimeoutMs = 10000;

    explicit FileManager(QDBusConnection bus, QObject* parent = nullptr);

    // The file:// URI of a local path, percent-encoded.
    static QString file_uri(const QString& path);

    // Asks the file manager to show `uris` (file:// URIs) selected. False, with nothing asked,
    // when no file manager is on the bus; otherwise `answered` receives true when the file
    // manager took the call and false on an error reply or no answer in time.
    bool show_items(const QStringList& uris, std::function<void(bool)> answered);

  private:
    QDBusConnection bus_;
};

}  // namespace zemlo::desktop
