/*
 * Asks the bus daemon up to two blocking questions: whether the name has an owner now and, if that
 * is not confirmed, whether it is among the names the bus can start. An error or a timeout counts
 * as no, so a silent daemon can hold the caller for about 4 seconds, 2000 ms for each question.
 */
#include "platform/desktop/bus_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>

namespace zemlo::desktop {
namespace {

constexpr int kDaemonTimeoutMs = 2000;

}  // namespace

bool service_reachable(const QDBusConnection& bus, const QString& name) {
    if (!bus.isConnected()) return false;
    const QDBusMessage has_owner = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
    QDBusMessage query = has_owner;
    query << name;
    const QDBusReply<bool> owned = bus.call(query, QDBus::Block, kDaemonTimeoutMs);
    if (owned.isValid() && owned.value()) return true;
    const QDBusMessage list = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames");
    const QDBusReply<QStringList> activatable = bus.call(list, QDBus::Block, kDaemonTimeoutMs);
    return activatable.isValid() && activatable.value().contains(name);
}

}  // namespace zemlo::desktop
