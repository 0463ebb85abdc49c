// Entry of the accessibility tests. The program runs on a session bus of its own: unless it
// already does, it starts itself again under dbus-run-session, so the accessibility bus, its
// registry and the launcher it starts are the test's own and go with it. Qt's accessibility
// bridge is switched on before the QApplication exists, as a screen reader's presence would.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list", 12) == 0;
    if (!listing && !std::getenv("ZEMLO_OWN_SESSION_BUS")) {
        setenv("ZEMLO_OWN_SESSION_BUS", "1", 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
