// Keeps the computer from sleeping while it is held: login1's inhibitor lock
// (org.freedesktop.login1.Manager.Inhibit "sleep", mode "block", on the system bus), a file
// descriptor kept open for as long as the lock should last; where login1 is not there or
// refuses, the desktop portal's inhibitor (org.freedesktop.portal.Inhibit, "suspend", on the
// session bus), ended by closing its request object.
//
// hold() and release() may be called in any order and as often as wanted: the answers arrive
// asynchronously, and an answer that comes after a release is let go at once. Destruction
// releases.
//
// Thread: the thread that created it (the user-interface thread), which must run an event loop.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace zemlo::desktop {

class SleepInhibitor : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kLoginService = "org.freedesktop.login1";
    static constexpr const char* kLoginPath = "/org/freedesktop/login1";
    static constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kPortalInterface = "org.freedesktop.portal.Inhibit";
    static constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
    // The portal's flag for suspending.
    static constexpr uint kPortalSuspend = 4;

    enum class Holder { kNone, kLogin, kPortal };

    // `system_bus` is where login1 lives, `session_bus` where the portal lives; `who` and `why`
    // are what the system shows about the lock.
    SleepInhibitor(QDBusConnection system_bus, QDBusConnection session_bus, QString who,
                   QString why, QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Asks for the lock (nothing when it is held or asked for already). False, with nothing
    // asked, when neither login1 nor the portal is there.
    bool hold();
    // Lets go of the lock, or of the one on its way.
    void release();

    // Who grants the lock now.
    Holder holder() const { return holder_; }
    // True between hold() and release().
    bool wanted() const { return wanted_; }

  signals:
    // The holder changed (a lock granted or let go).
    void holder_changed();

  private:
    void ask_portal(int generation);
    void let_go();

    QDBusConnection system_bus_;
    QDBusConnection session_bus_;
    QString who_;
    QString why_;
    bool wanted_ = false;
    // Counts hold() calls, so that an answer to an earlier request is recognised.
    int generation_ = 0;
    Holder holder_ = Holder::kNone;
    QDBusUnixFileDescriptor login_lock_;
    QString portal_request_;
};

}  // namespace zemlo::desktop
