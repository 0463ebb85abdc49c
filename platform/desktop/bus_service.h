// Whether a D-Bus service can be reached: the bus is connected and the name has an owner or the
// bus can start one for it (an activatable name). Asks the bus daemon and waits for its answer
// (the daemon answers at once; no other program is involved).
//
// Thread: any thread that may use `bus`.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace zemlo::desktop {

bool service_reachable(const QDBusConnection& bus, const QString& name);

}  // namespace zemlo::desktop
