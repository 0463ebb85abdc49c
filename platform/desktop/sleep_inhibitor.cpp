/*
 * Holds a sleep lock from login1 or, failing that, from the portal. hold() records the wish and
 * sends a request; the answer arrives in the event loop, where it is kept only if its generation
 * is still the current one. So wanted_ says what the caller asked for and holder_ what has been
 * granted, and the two differ while an answer is on its way.
 */
#include "platform/desktop/sleep_inhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/desktop/bus_service.h"

namespace zemlo::desktop {
namespace {

void close_portal_request(QDBusConnection& bus, const QString& request) {
    const QDBusMessage close = QDBusMessage::createMethodCall(
        SleepInhibitor::kPortalService, request, SleepInhibitor::kRequestInterface, "Close");
    // Sent without waiting for a reply, so letting go does not block.
    bus.send(close);
}

}  // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection system_bus, QDBusConnection session_bus,
                               QString who, QString why, QObject* parent)
    : QObject(parent),
      system_bus_(std::move(system_bus)),
      session_bus_(std::move(session_bus)),
      who_(std::move(who)),
      why_(std::move(why)) {}

// Emits holder_changed() if a lock was held, so receivers still connected hear of it during
// destruction.
SleepInhibitor::~SleepInhibitor() { release(); }

bool SleepInhibitor::hold() {
    if (wanted_) return true;
    // login1 comes first; the portal is looked for here only when login1 cannot be reached.
    const bool login = service_reachable(system_bus_, kLoginService);
    if (!login && !service_reachable(session_bus_, kPortalService)) return false;
    wanted_ = true;
    // Captured by the callback, so that the answer can be matched to this request.
    const int generation = ++generation_;
    if (!login) {
        ask_portal(generation);
        return true;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLoginService, kLoginPath, kLoginInterface, "Inhibit");
    call << QStringLiteral("sleep") << who_ << why_ << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(system_bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                // A later release (or release and hold) made this answer stale: the
                // descriptor goes out of scope, which ends that lock.
                if (generation != generation_ || !wanted_) return;
                // login1 is there but refused or gave no usable descriptor. The portal is asked
                // under the same generation, so a release in the meantime cancels this request as
                // well.
                if (reply.isError() || !reply.value().isValid()) {
                    if (service_reachable(session_bus_, kPortalService)) ask_portal(generation);
                    return;
                }
                // This copy keeps the descriptor open, and with it the lock, after the watcher and
                // its reply are gone.
                login_lock_ = reply.value();
                holder_ = Holder::kLogin;
                emit holder_changed();
            });
    return true;
}

void SleepInhibitor::ask_portal(int generation) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, "Inhibit");
    const QVariantMap options{{QStringLiteral("reason"), why_}};
    // No parent window: the lock is the program's, not one window's.
    call << QString() << kPortalSuspend << options;
    auto* watcher = new QDBusPendingCallWatcher(session_bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (reply.isError()) return;
                const QString request = reply.value().path();
                // Unlike a descriptor, a portal request does not end by going out of scope, so a
                // stale one has to be closed explicitly.
                if (generation != generation_ || !wanted_) {
                    close_portal_request(session_bus_, request);
                    return;
                }
                portal_request_ = request;
                holder_ = Holder::kPortal;
                emit holder_changed();
            });
}

void SleepInhibitor::release() {
    if (!wanted_) return;
    wanted_ = false;
    // Also advanced here, so that a new hold() does not take an old answer for its own: hold gives
    // 1, release 2, hold 3, and the answer to 1 is dropped.
    ++generation_;
    let_go();
}

void SleepInhibitor::let_go() {
    const Holder was = holder_;
    // Closing the last copy of the descriptor ends login1's lock.
    login_lock_ = QDBusUnixFileDescriptor();
    // Empty when login1 held the lock or no answer has come yet; a portal answer still on its way
    // is closed by its own callback.
    if (!portal_request_.isEmpty()) close_portal_request(session_bus_, portal_request_);
    portal_request_.clear();
    holder_ = Holder::kNone;
    // Emitted last, when the state is settled, so a receiver may call hold() again. Nothing is
    // emitted if no lock had been granted.
    if (was != Holder::kNone) emit holder_changed();
}

}  // namespace zemlo::desktop
