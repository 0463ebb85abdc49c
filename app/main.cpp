// Program entry of Zemlo.
#include <QApplication>

#include <openssl/evp.h>

#include "app/application.h"
#include "app/download_component.h"
#include "app/handoff.h"
#include "app/shell_notices.h"
#include "download/task_table.h"
#include "download/xl_engine.h"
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

    // The process-wide task table: its running limit comes from the settings, its running count
    // decides whether quitting asks first.
    zemlo::download::TaskTable tasks;
    app.set_max_running([&tasks](int limit) {
        auto lock = tasks.lock();
        tasks.set_max_running(limit);
    });
    app.set_running_count([&tasks] {
        auto lock = tasks.lock();
        return tasks.running_count();
    });

    // The second engine: initialised after the settings, shut down after the running tasks
    // were stopped; a missing library is told once and only fails that engine's tasks.
    zemlo::download::XlEngine xl_engine(
        zemlo::download::XlEngine::default_library_path(), [&app](std::string_view text) {
            // The toast window is loaded later in start-up than the engine: show it once the
            // event loop runs.
            QMetaObject::invokeMethod(
                &app,
                [&app, message = std::string(text)] {
                    app.notices().show_toast(message, true,
                                             zemlo::ShellNotices::kDefaultToastSeconds);
                },
                Qt::QueuedConnection);
        });
    app.set_engine_init([&xl_engine] { xl_engine.init(); });

    // The download window and the download manager, loaded with the secondary windows; gone
    // before the engine and the task table. At exit the running tasks are stopped before the
    // second engine shuts down.
    zemlo::DownloadComponent downloads(tasks, xl_engine, app.settings(),
                                       [&app]() -> zemlo::ShellNotices* {
                                           return app.toast() ? &app.notices() : nullptr;
                                       });
    app.set_download_window_loader([&](QWidget* owner) {
        return downloads.load(owner, {.run_directory = run_directory,
                                      .base_url = app.installation().service_base_url,
                                      .user_agent = app.user_agent(),
                                      .percent = app.percent()});
    });
    app.set_exit_work([&downloads, &xl_engine] {
        downloads.stop_all_on_exit();
        xl_engine.shutdown();
    });

    if (!app.start()) return 0;
    qt.exec();
    return 0;
}
