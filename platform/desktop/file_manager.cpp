/*
 * Asks the file manager over D-Bus to show files, and reports the outcome later through a callback
 * in the event loop. A false return means the callback is never called.
 */
#include "platform/desktop/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>

#include "platform/desktop/bus_service.h"

namespace zemlo::desktop {

FileManager::FileManager(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QString FileManager::file_uri(const QString& path) {
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

bool FileManager::show_items(const QStringList& uris, std::function<void(bool)> answered) {
    if (!service_reachable(bus_, kService)) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ShowItems");
    // No start-up notification id: the file manager's window is raised as it decides.
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<> reply = *w;
                // A timeout arrives as an error reply too, so both give false.
                if (answered) answered(!reply.isError());
            });
    return true;
}

}  // namespace zemlo::desktop
