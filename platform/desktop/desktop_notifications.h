// The desktop's notification server (org.freedesktop.Notifications on the session bus):
// notices with a summary, a body and actions, a notice replacing an earlier one by its id, and
// the server's signals for a chosen action and a closed notice.
//
// Everything is asynchronous: notify() sends and returns, the server's id arrives through the
// callback. The server's capabilities are asked once at construction (and again by a notify
// while they are not known), so the caller can offer actions only where the server shows them.
// Where no server is on the bus, notify() sends nothing and returns false.
//
// Thread: the thread that created it (the user-interface thread), which must run an event loop.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zemlo::desktop {

class DesktopNotifications : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    struct Notice {
        QString summary{};
        QString body{};
        // Pairs of action key and label: {"open", "打开", ...}.
        QStringList actions{};
        // The id of the notice this one replaces; 0 for a new notice.
        uint replaces_id = 0;
    };

    // `app_name`: the program's name as the server shows it; `desktop_entry`: the desktop
    // entry's id without ".desktop" (the server takes the icon and name from it).
    DesktopNotifications(QDBusConnection bus, QString app_name, QString desktop_entry,
                         QObject* parent = nullptr);

    // Sends `notice`; `shown` receives the server's id for it when the server answers (not on
    // an error). False, with nothing sent, when no notification server is on the bus.
    bool notify(const Notice& notice, std::function<void(uint)> shown = {});

    // The server's capabilities once it has answered; empty before.
    std::optional<QStringList> capabilities() const { return capabilities_; }
    // True when the server said it shows actions.
    bool supports_actions() const {
        return capabilities_ && capabilities_->contains(QStringLiteral("actions"));
    }

  signals:
    // The user chose the action `key` of notice `id` (any program's notice: filter by id).
    void action_invoked(uint id, const QString& key);
    // Notice `id` was closed (expired, dismissed, closed by a call).
    void closed(uint id, uint reason);
    // The capabilities have arrived.
    void capabilities_known();

  private slots:
    void on_action_invoked(uint id, const QString& key);
    void on_closed(uint id, uint reason);

  private:
    void ask_capabilities();

    QDBusConnection bus_;
    QString app_name_;
    QString desktop_entry_;
    std::optional<QStringList> capabilities_;
    bool asking_ = false;
};

}  // namespace zemlo::desktop
