/*
 * Sends notices to the desktop's notification server and passes its signals on as Qt signals. Each
 * call to the server gets a watcher that runs a callback in the event loop and then deletes
 * itself. The capabilities stay unset until an answer arrives, and notify() asks again while they
 * are.
 */
#include "platform/desktop/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/desktop/bus_service.h"

namespace zemlo::desktop {
namespace {

// Let the server choose how long a notice stays.
constexpr int kServerDefaultTimeout = -1;

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QString app_name,
                                           QString desktop_entry, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)) {
    // Without a bus nothing is subscribed, and notify() returns false because the service is not
    // reachable.
    if (!bus_.isConnected()) return;
    // SLOT() names are matched as text at run time, so a renamed slot or changed parameter types
    // would still compile but no longer connect.
    bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
                 SLOT(on_action_invoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
                 SLOT(on_closed(uint, uint)));
    if (service_reachable(bus_, kService)) ask_capabilities();
}

void DesktopNotifications::ask_capabilities() {
    // Keeps several notices sent in quick succession from each starting a query of their own.
    if (asking_) return;
    asking_ = true;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    // As a child of this object the watcher is destroyed with it, so the callback cannot run on a
    // destroyed object.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                asking_ = false;
                const QDBusPendingReply<QStringList> reply = *w;
                // asking_ is already false and capabilities_ still unset, so the next notify()
                // tries again.
                if (reply.isError()) return;
                capabilities_ = reply.value();
                emit capabilities_known();
            });
}

bool DesktopNotifications::notify(const Notice& notice, std::function<void(uint)> shown) {
    if (!service_reachable(bus_, kService)) return false;
    if (!capabilities_) ask_capabilities();
    QVariantMap hints;
    if (!desktop_entry_.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), desktop_entry_);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // The order and types must match the signature of Notify; replaces_id has to stay a uint,
    // since D-Bus tells signed from unsigned.
    call << app_name_ << notice.replaces_id << QString() << notice.summary << notice.body
         << notice.actions << hints << kServerDefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [shown = std::move(shown)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (!reply.isError() && shown) shown(reply.value());
            });
    return true;
}

void DesktopNotifications::on_action_invoked(uint id, const QString& key) {
    emit action_invoked(id, key);
}

void DesktopNotifications::on_closed(uint id, uint reason) { emit closed(id, reason); }

}  // namespace zemlo::desktop
