// Recording stand-ins for the desktop's D-Bus services, served on a test's private bus: the
// notification server, the file manager, login1's manager, the desktop portal's inhibitor, and
// a dock that listens to launcher-entry updates. Each records every call with its arguments and
// answers as told.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace zemlo::test {

// Serves `object` at `path` under the well-known `service` on `bus`.
inline bool serve(QDBusConnection& bus, const QString& service, const QString& path,
                  QObject* object) {
    return bus.registerObject(path, object,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportAllSignals) &&
           bus.registerService(service);
}

class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    struct Call {
        QString app_name;
        uint replaces_id = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QStringList capabilities{"body", "actions"};
    std::vector<Call> calls;
    uint last_id = 0;

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app_name, uint replaces_id, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        calls.push_back({app_name, replaces_id, icon, summary, body, actions, hints, timeout});
        // A replaced notice keeps its id, as the common servers do.
        return replaces_id != 0 ? replaces_id : ++last_id;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

  signals:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);
};

class RecordingFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    struct Call {
        QStringList uris;
        QString startup_id;
    };
    std::vector<Call> calls;
    bool fail = false;

  public slots:
    void ShowItems(const QStringList& uris, const QString& startup_id) {
        calls.push_back({uris, startup_id});
        if (fail) sendErrorReply(QDBusError::Failed, "cannot show");
    }
};

// login1's manager: Inhibit answers with the write end of a pipe, as login1 answers with a
// FIFO; the lock is open while any copy of that end is open, which the read end tells.
class RecordingLogin : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    QStringList calls;
    bool refuse = false;

    ~RecordingLogin() override {
        for (int fd : read_ends_) ::close(fd);
    }
    int locks_given() const { return static_cast<int>(read_ends_.size()); }
    // True while lock `i`'s descriptor is still open somewhere.
    bool lock_open(int i) const {
        pollfd p{read_ends_.at(static_cast<std::size_t>(i)), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        calls << (what + "|" + who + "|" + why + "|" + mode);
        if (refuse) {
            sendErrorReply("org.freedesktop.DBus.Error.AccessDenied", "not allowed");
            return {};
        }
        int ends[2];
        if (::pipe(ends) != 0) return {};
        read_ends_.push_back(ends[0]);
        QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own
        ::close(ends[1]);
        return lock;
    }

  private:
    std::vector<int> read_ends_;
};

// The portal's request object for one inhibition; records its Close.
class RecordingPortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
  public:
    bool closed = false;
  public slots:
    void Close() { closed = true; }
};

class RecordingPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
  public:
    struct Call {
        QString window;
        uint flags = 0;
        QVariantMap options;
    };
    explicit RecordingPortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    std::vector<Call> calls;
    std::vector<std::unique_ptr<RecordingPortalRequest>> requests;

  public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options) {
        calls.push_back({window, flags, options});
        const QString path = "/org/freedesktop/portal/desktop/request/test/t" +
                             QString::number(requests.size() + 1);
        requests.push_back(std::make_unique<RecordingPortalRequest>());
        bus_.registerObject(path, requests.back().get(), QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }

  private:
    QDBusConnection bus_;
};

// A dock: every launcher-entry update on the bus, whoever sends it.
class DockListener : public QObject {
    Q_OBJECT
  public:
    struct Update {
        QString app_uri;
        QVariantMap properties;
    };
    explicit DockListener(QDBusConnection bus) : bus_(std::move(bus)) {
        bus_.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", this,
                     SLOT(on_update(QString, QVariantMap)));
    }
    std::vector<Update> updates;

  public slots:
    void on_update(const QString& app_uri, const QVariantMap& properties) {
        updates.push_back({app_uri, properties});
    }

  private:
    QDBusConnection bus_;
};

}  // namespace zemlo::test
