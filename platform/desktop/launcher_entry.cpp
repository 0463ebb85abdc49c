/*
 * Broadcasts the icon's progress bar and count as D-Bus signals; show() and clear() only choose
 * the properties, and send() wraps them with the entry's URI. True means the signal was queued for
 * sending, not that a dock took it.
 */
#include "platform/desktop/launcher_entry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace zemlo::desktop {

LauncherEntry::LauncherEntry(QDBusConnection bus, QString app_uri)
    : bus_(std::move(bus)), app_uri_(std::move(app_uri)) {}

bool LauncherEntry::show(double progress, qint64 count) {
    // Out-of-range progress is limited: 1.2 is sent as 1.0.
    return send({{QStringLiteral("progress"), std::clamp(progress, 0.0, 1.0)},
                 {QStringLiteral("progress-visible"), true},
                 {QStringLiteral("count"), count},
                 {QStringLiteral("count-visible"), true}});
}

bool LauncherEntry::clear() {
    return send({{QStringLiteral("progress-visible"), false},
                 {QStringLiteral("count-visible"), false}});
}

bool LauncherEntry::send(const QVariantMap& properties) {
    if (!bus_.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "Update");
    signal << app_uri_ << properties;
    return bus_.send(signal);
}

}  // namespace zemlo::desktop
