// A D-Bus daemon of the test's own, on a socket in a temporary folder: nothing of the machine's
// session or system bus is seen or touched, and no service is started by activation (the
// configuration names no service folders). Connections to it are opened by name and closed
// when the bus goes.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fstream>

#include "support/temp_dir.h"

namespace zemlo::test {

class PrivateBus {
  public:
    PrivateBus() {
        const std::string config = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        std::ofstream(dir_ / "bus.conf") << config;
        daemon_.start("dbus-daemon",
                      {"--nofork", "--print-address",
                       "--config-file=" + QString::fromStdString((dir_ / "bus.conf").string())});
        if (!daemon_.waitForStarted(5000)) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The daemon's address; empty when it could not be started.
    const QString& address() const { return address_; }

    // A connection of its own to this bus (a separate peer with its own unique name).
    QDBusConnection connect(const QString& name) {
        const QString unique = name + "-" + QString::number(reinterpret_cast<quintptr>(this));
        names_ << unique;
        return QDBusConnection::connectToBus(address_, unique);
    }

  private:
    TempDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

}  // namespace zemlo::test
