// The desktop's D-Bus services, each against a recording stand-in on a private bus: the calls
// with their arguments, the answers and signals coming back, and nothing sent where the
// service is absent.
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/desktop/desktop_notifications.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/launcher_entry.h"
#include "platform/desktop/sleep_inhibitor.h"
#include "support/desktop_stand_ins.h"
#include "support/private_bus.h"

namespace zemlo::desktop {
namespace {

using test::serve;

// Waits (running the event loop) until `done` holds; false after `ms`.
template <typename F>
bool wait_until(F done, int ms = 5000) {
    return QTest::qWaitFor(done, ms);
}

struct DesktopServicesTest : ::testing::Test {
    test::PrivateBus bus;
    QDBusConnection client = bus.connect("client");
    QDBusConnection services = bus.connect("services");

    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(client.isConnected());
    }
};

TEST_F(DesktopServicesTest, NotifySendsTheNoticeAndTheServersSignalsComeBack) {
    test::RecordingNotificationServer server;
    ASSERT_TRUE(serve(services, DesktopNotifications::kService, DesktopNotifications::kPath,
                      &server));
    DesktopNotifications notifications(client, "Zemlo", "org.zemlo.Zemlo");
    ASSERT_TRUE(wait_until([&] { return notifications.capabilities().has_value(); }));
    EXPECT_TRUE(notifications.supports_actions());

    uint shown = 0;
    ASSERT_TRUE(notifications.notify({.summary = QString::fromUtf8("下载完成"),
                                      .body = QString::fromUtf8("电影 1.mp4"),
                                      .actions = {"open_file", QString::fromUtf8("打开")},
                                      .replaces_id = 7},
                                     [&shown](uint id) { shown = id; }));
    ASSERT_TRUE(wait_until([&] { return shown != 0; }));
    EXPECT_EQ(shown, 7u);
    ASSERT_EQ(server.calls.size(), 1u);
    const auto& call = server.calls[0];
    EXPECT_EQ(call.app_name, "Zemlo");
    EXPECT_EQ(call.replaces_id, 7u);
    EXPECT_EQ(call.summary, QString::fromUtf8("下载完成"));
    EXPECT_EQ(call.body, QString::fromUtf8("电影 1.mp4"));
    EXPECT_EQ(call.actions, (QStringList{"open_file", QString::fromUtf8("打开")}));
    EXPECT_EQ(call.hints.value("desktop-entry").toString(), "org.zemlo.Zemlo");
    EXPECT_EQ(call.timeout, -1);

    QSignalSpy actions(&notifications, &DesktopNotifications::action_invoked);
    QSignalSpy closed(&notifications, &DesktopNotifications::closed);
    emit server.ActionInvoked(7, "open_file");
    emit server.NotificationClosed(7, 2);
    ASSERT_TRUE(wait_until([&] { return actions.size() == 1 && closed.size() == 1; }));
    EXPECT_EQ(actions[0][0].toUInt(), 7u);
    EXPECT_EQ(actions[0][1].toString(), "open_file");
    EXPECT_EQ(closed[0][0].toUInt(), 7u);
    EXPECT_EQ(closed[0][1].toUInt(), 2u);
}

TEST_F(DesktopServicesTest, ServerWithoutActionsIsToldApart) {
    test::RecordingNotificationServer server;
    server.capabilities = {"body"};
    ASSERT_TRUE(serve(services, DesktopNotifications::kService, DesktopNotifications::kPath,
                      &server));
    DesktopNotifications notifications(client, "Zemlo", "org.zemlo.Zemlo");
    ASSERT_TRUE(wait_until([&] { return notifications.capabilities().has_value(); }));
    EXPECT_FALSE(notifications.supports_actions());
}

TEST_F(DesktopServicesTest, WithoutAServerNothingIsSent) {
    DesktopNotifications notifications(client, "Zemlo", "org.zemlo.Zemlo");
    bool answered = false;
    EXPECT_FALSE(notifications.notify({.summary = "x"}, [&](uint) { answered = true; }));
    QTest::qWait(100);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(notifications.capabilities().has_value());
    EXPECT_FALSE(notifications.supports_actions());

    // Nor on a bus that is not there at all.
    DesktopNotifications unconnected(QDBusConnection("none"), "Zemlo", "org.zemlo.Zemlo");
    EXPECT_FALSE(unconnected.notify({.summary = "x"}));
}

TEST_F(DesktopServicesTest, FileUrisArePercentEncoded) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/tmp/a.mp4", "file:///tmp/a.mp4"},
        {"/tmp/a b/c#1?.mp4", "file:///tmp/a%20b/c%231%3F.mp4"},
        {QString::fromUtf8("/下载/电影.mp4"), "file:///%E4%B8%8B%E8%BD%BD/%E7%94%B5%E5%BD%B1.mp4"},
        {"/tmp/100%.txt", "file:///tmp/100%25.txt"},
    };
    for (const auto& [path, uri] : cases) EXPECT_EQ(FileManager::file_uri(path), uri) << path.toStdString();
}

TEST_F(DesktopServicesTest, ShowItemsAsksTheFileManagerAndReportsItsAnswer) {
    test::RecordingFileManager manager;
    ASSERT_TRUE(serve(services, FileManager::kService, FileManager::kPath, &manager));
    FileManager files(client);

    std::vector<bool> answers;
    ASSERT_TRUE(files.show_items({"file:///tmp/a%20b.mp4"}, [&](bool ok) { answers.push_back(ok); }));
    ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));
    EXPECT_TRUE(answers[0]);
    ASSERT_EQ(manager.calls.size(), 1u);
    EXPECT_EQ(manager.calls[0].uris, QStringList{"file:///tmp/a%20b.mp4"});
    EXPECT_EQ(manager.calls[0].startup_id, "");

    // An error reply is no answer.
    manager.fail = true;
    ASSERT_TRUE(files.show_items({"file:///tmp/b"}, [&](bool ok) { answers.push_back(ok); }));
    ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
    EXPECT_FALSE(answers[1]);
}

TEST_F(DesktopServicesTest, ShowItemsWithoutAFileManagerAsksNothing) {
    FileManager files(client);
    bool answered = false;
    EXPECT_FALSE(files.show_items({"file:///tmp/a"}, [&](bool) { answered = true; }));
    QTest::qWait(100);
    EXPECT_FALSE(answered);
}

TEST_F(DesktopServicesTest, SleepInhibitorHoldsLoginsLockUntilReleased) {
    test::RecordingLogin login;
    ASSERT_TRUE(serve(services, SleepInhibitor::kLoginService, SleepInhibitor::kLoginPath, &login));
    // The test's bus stands in for the system bus too.
    SleepInhibitor inhibitor(client, client, "Zemlo", QString::fromUtf8("正在下载文件"));

    EXPECT_TRUE(inhibitor.hold());
    EXPECT_TRUE(inhibitor.hold());  // asked once only
    ASSERT_TRUE(wait_until([&] { return inhibitor.holder() == SleepInhibitor::Holder::kLogin; }));
    EXPECT_EQ(login.calls, QStringList{QString::fromUtf8("sleep|Zemlo|正在下载文件|block")});
    ASSERT_EQ(login.locks_given(), 1);
    EXPECT_TRUE(login.lock_open(0));

    inhibitor.release();
    EXPECT_EQ(inhibitor.holder(), SleepInhibitor::Holder::kNone);
    EXPECT_TRUE(wait_until([&] { return !login.lock_open(0); }));

    // Held again, and let go by destruction (the exit).
    {
        SleepInhibitor again(client, client, "Zemlo", "why");
        again.hold();
        ASSERT_TRUE(wait_until([&] { return again.holder() == SleepInhibitor::Holder::kLogin; }));
        EXPECT_TRUE(login.lock_open(1));
    }
    EXPECT_TRUE(wait_until([&] { return !login.lock_open(1); }));
}

TEST_F(DesktopServicesTest, ALockGrantedAfterTheReleaseIsLetGoAtOnce) {
    test::RecordingLogin login;
    ASSERT_TRUE(serve(services, SleepInhibitor::kLoginService, SleepInhibitor::kLoginPath, &login));
    SleepInhibitor inhibitor(client, client, "Zemlo", "why");
    inhibitor.hold();
    inhibitor.release();  // before the answer
    ASSERT_TRUE(wait_until([&] { return login.locks_given() == 1; }));
    EXPECT_TRUE(wait_until([&] { return !login.lock_open(0); }));
    QTest::qWait(50);
    EXPECT_EQ(inhibitor.holder(), SleepInhibitor::Holder::kNone);
}

TEST_F(DesktopServicesTest, SleepInhibitorFallsBackToThePortal) {
    struct Case {
        const char* name;
        bool login_there;
    };
    for (const Case c : {Case{"login1 refuses", true}, Case{"no login1", false}}) {
        SCOPED_TRACE(c.name);
        test::PrivateBus own;
        QDBusConnection system_bus = own.connect("system");
        QDBusConnection session_bus = own.connect("session");
        QDBusConnection login_side = own.connect("login");
        QDBusConnection portal_side = own.connect("portal");
        test::RecordingLogin login;
        login.refuse = true;
        if (c.login_there) {
            ASSERT_TRUE(serve(login_side, SleepInhibitor::kLoginService, SleepInhibitor::kLoginPath,
                              &login));
        }
        test::RecordingPortal portal(portal_side);
        ASSERT_TRUE(serve(portal_side, SleepInhibitor::kPortalService, SleepInhibitor::kPortalPath,
                          &portal));
        SleepInhibitor inhibitor(system_bus, session_bus, "Zemlo", "why");
        EXPECT_TRUE(inhibitor.hold());
        ASSERT_TRUE(
            wait_until([&] { return inhibitor.holder() == SleepInhibitor::Holder::kPortal; }));
        EXPECT_EQ(login.calls.size(), c.login_there ? 1 : 0);
        ASSERT_EQ(portal.calls.size(), 1u);
        EXPECT_EQ(portal.calls[0].window, "");
        EXPECT_EQ(portal.calls[0].flags, SleepInhibitor::kPortalSuspend);
        EXPECT_EQ(portal.calls[0].options.value("reason").toString(), "why");
        ASSERT_EQ(portal.requests.size(), 1u);
        EXPECT_FALSE(portal.requests[0]->closed);

        inhibitor.release();
        EXPECT_TRUE(wait_until([&] { return portal.requests[0]->closed; }));
    }
}

TEST_F(DesktopServicesTest, WithoutLoginOrPortalNothingIsHeld) {
    SleepInhibitor inhibitor(client, client, "Zemlo", "why");
    EXPECT_FALSE(inhibitor.hold());
    EXPECT_FALSE(inhibitor.wanted());
    EXPECT_EQ(inhibitor.holder(), SleepInhibitor::Holder::kNone);
    inhibitor.release();
}

TEST_F(DesktopServicesTest, LauncherEntryUpdatesReachTheDock) {
    test::DockListener dock(services);
    LauncherEntry entry(client, "application://org.zemlo.Zemlo.desktop");
    // Let the listener's match rule reach the bus first.
    QTest::qWait(100);

    EXPECT_TRUE(entry.show(0.25, 3));
    EXPECT_TRUE(entry.clear());
    ASSERT_TRUE(wait_until([&] { return dock.updates.size() == 2; }));
    EXPECT_EQ(dock.updates[0].app_uri, "application://org.zemlo.Zemlo.desktop");
    const QVariantMap& shown = dock.updates[0].properties;
    EXPECT_DOUBLE_EQ(shown.value("progress").toDouble(), 0.25);
    EXPECT_TRUE(shown.value("progress-visible").toBool());
    EXPECT_EQ(shown.value("count").toLongLong(), 3);
    EXPECT_TRUE(shown.value("count-visible").toBool());
    const QVariantMap& cleared = dock.updates[1].properties;
    EXPECT_FALSE(cleared.value("progress-visible", true).toBool());
    EXPECT_FALSE(cleared.value("count-visible", true).toBool());

    LauncherEntry unconnected(QDBusConnection("none"), "application://x.desktop");
    EXPECT_FALSE(unconnected.show(0.5, 1));
}

}  // namespace
}  // namespace zemlo::desktop
