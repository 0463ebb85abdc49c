// Program entry of Zemlo.
#include <QApplication>

#include <openssl/evp.h>

#include "app/application.h"
#include "app/handoff.h"
#include "platform/os/process_list.h"
#include "platform/os/run_directory.h"

int main(int argc, char** argv) {
    // Captured before Qt takes its own options out of argv.
    const std::string command_line = zemlo::join_command_line(argc, argv);
    const std::filesystem::path& run_directory = zemlo::os::run_directory();

    // A second start hands its command line to the running instance and ends, showing
    // nothing; it needs no display for that.
    if (zemlo::os::count_processes_named("Zemlo") > 1) {
        zemlo::HandoffSlot slot(zemlo::os::IniFile(run_directory / "config"));
        slot.hand_over(command_line);
        return 0;
    }

    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    QApplication qt(argc, argv);
    qt.setQuitOnLastWindowClosed(false);
    qt.setApplicationName("Zemlo");
    zemlo::Application app(command_line, run_directory);
    if (!app.start()) return 0;
    qt.exec();
    return 0;
}
