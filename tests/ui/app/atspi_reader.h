// Reads this program's windows as a screen reader does: over the accessibility bus (AT-SPI).
// It starts the accessibility bus launcher on the program's session bus (a bus of the test's
// own, see accessibility_test_main.cpp), asks it for the accessibility bus's address, and reads
// the objects Qt's bridge publishes there, found through the registry.
//
// The objects are served by this very program on its UI thread, so every call waits with the
// event loop running (QDBus::BlockWithGui); a plain blocking call would wait for itself.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <set>
#include <vector>

namespace zemlo::test {

// AT-SPI's numbers for the roles, relations and states the tests look at (atspi-constants.h).
enum AtspiRole : unsigned {
    kRoleCheckBox = 7,
    kRoleComboBox = 11,
    kRoleLabel = 29,
    kRolePageTab = 37,
    kRolePushButton = 43,
    kRoleSpinButton = 52,
    kRoleText = 61,
};
enum AtspiRelation : unsigned {
    kRelationLabelledBy = 2,
};
enum AtspiState : unsigned {
    kStateFocusable = 11,
    kStateSelected = 23,
};

// One object on the accessibility bus.
struct AtspiNode {
    QString service;
    QString path;
};

// What a walk reads from one object.
struct AtspiControl {
    QString name;
    QString description;
    unsigned role = 0;
    QString role_name;
    std::vector<unsigned> states;
    // The names of the objects that label it (the "labelled by" relation).
    QStringList labels;
    // The names of the objects above it, the window first, for the failure messages.
    QString where;

    bool has(unsigned state) const {
        const unsigned word = state / 32;
        return word < states.size() && (states[word] & (1u << (state % 32))) != 0;
    }
};

class AtspiReader {
  public:
    static constexpr int kCallMs = 20000;
    static constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

    AtspiReader() {
        // The launcher is kept off the X display: it would otherwise announce the bus on the
        // display's root window, which the other tests on this display share.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        launcher_.setProcessEnvironment(env);
        launcher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher_.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately", "--a11y=1"});
        if (!launcher_.waitForStarted(10000)) {
            error_ = "the accessibility bus launcher did not start";
            return;
        }
        QDBusConnection session = QDBusConnection::sessionBus();
        if (!session.isConnected()) {
            error_ = "no session bus";
            return;
        }
        if (!QTest::qWaitFor(
                [&] { return session.interface()->isServiceRegistered("org.a11y.Bus").value(); },
                30000)) {
            error_ = "the accessibility bus launcher never took its name";
            return;
        }
        const QDBusMessage reply =
            session.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                        "org.a11y.Bus", "GetAddress"),
                         QDBus::BlockWithGui, kCallMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error_ = "GetAddress: " + reply.errorMessage();
            return;
        }
        bus_ = QDBusConnection::connectToBus(reply.arguments().value(0).toString(), kConnection);
        if (!bus_.isConnected()) error_ = "cannot connect to the accessibility bus";
    }

    ~AtspiReader() {
        QDBusConnection::disconnectFromBus(kConnection);
        launcher_.terminate();
        if (!launcher_.waitForFinished(10000)) launcher_.kill();
    }
    AtspiReader(const AtspiReader&) = delete;
    AtspiReader& operator=(const AtspiReader&) = delete;

    // Empty when the reader is connected.
    const QString& error() const { return error_; }

    // The applications the registry knows.
    std::vector<AtspiNode> applications() {
        return children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
    }

    std::vector<AtspiNode> children(const AtspiNode& node) {
        const QDBusMessage reply = call(node, kAccessible, "GetChildren", {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return read_nodes(reply.arguments().at(0).value<QDBusArgument>());
    }

    QString name(const AtspiNode& node) { return property(node, "Name").toString(); }

    // Reads the object and every object below it; `visit` sees each one below `top`.
    void walk(const AtspiNode& top, const std::function<void(const AtspiControl&)>& visit) {
        std::set<QString> seen;
        walk(top, name(top), visit, seen, 0);
    }

  private:
    static constexpr const char* kConnection = "zemlo-atspi-reader";

    // An array of object references, a(so).
    static std::vector<AtspiNode> read_nodes(const QDBusArgument& list) {
        std::vector<AtspiNode> nodes;
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            nodes.push_back({service, path.path()});
        }
        list.endArray();
        return nodes;
    }

    QDBusMessage call(const AtspiNode& node, const char* interface, const char* method,
                      const QVariantList& args) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(args);
        return bus_.call(message, QDBus::BlockWithGui, kCallMs);
    }

    QVariant property(const AtspiNode& node, const char* name) {
        const QDBusMessage reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                                        {QString(kAccessible), QString(name)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    AtspiControl read(const AtspiNode& node, const QString& where) {
        AtspiControl control;
        control.name = name(node);
        control.description = property(node, "Description").toString();
        control.role = call(node, kAccessible, "GetRole", {}).arguments().value(0).toUInt();
        control.role_name =
            call(node, kAccessible, "GetRoleName", {}).arguments().value(0).toString();
        const QDBusMessage states = call(node, kAccessible, "GetState", {});
        if (!states.arguments().isEmpty()) {
            for (unsigned word : qdbus_cast<QList<unsigned>>(states.arguments().at(0))) {
                control.states.push_back(word);
            }
        }
        const QDBusMessage relations = call(node, kAccessible, "GetRelationSet", {});
        if (!relations.arguments().isEmpty()) {
            const QDBusArgument set = relations.arguments().at(0).value<QDBusArgument>();
            set.beginArray();
            while (!set.atEnd()) {
                unsigned type = 0;
                set.beginStructure();
                set >> type;
                for (const AtspiNode& target : read_nodes(set)) {
                    if (type == kRelationLabelledBy) control.labels << name(target);
                }
                set.endStructure();
            }
            set.endArray();
        }
        control.where = where;
        return control;
    }

    void walk(const AtspiNode& node, const QString& where,
              const std::function<void(const AtspiControl&)>& visit, std::set<QString>& seen,
              int depth) {
        // The tree is finite, but a faulty bridge could publish a cycle.
        if (depth > 40 || !seen.insert(node.service + node.path).second) return;
        for (const AtspiNode& child : children(node)) {
            const AtspiControl control = read(child, where);
            visit(control);
            walk(child, where + " / " + control.role_name + " \"" + control.name + "\"", visit,
                 seen, depth + 1);
        }
    }

    QProcess launcher_;
    QDBusConnection bus_{QString()};
    QString error_;
};

}  // namespace zemlo::test
