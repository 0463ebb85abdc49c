// Program entry of Zemlo and its composition root: every long-lived object is built here once,
// in dependency order (each one only uses objects built before it), handed to the others by
// reference, and destroyed in reverse order when main returns. The start-up sequence runs
// before the event loop, the exit order explicitly after it, so whichever way the program is
// asked to end (the menu's "退出", the update notice, the session's logout, SIGTERM, SIGINT,
// SIGHUP) the same steps run while every object still exists.
//
// To plug a subsystem in: declare its long-lived object after the objects it needs, call its
// start-up step at its place in the start-up sequence, and its exit step at its place in the
// exit order.
#include <QApplication>
#include <QDBusConnection>
#include <QLoggingCategory>

#include <openssl/evp.h>

#include <cstdio>

#include "app/application.h"
#include "app/browser_shell.h"
#include "app/desktop_integration.h"
#include "app/display_check.h"
#include "app/download_component.h"
#include "app/event_loop_exit.h"
#include "app/exit_signals.h"
#include "shell/handoff.h"
#include "shell/program_options.h"
#include "app/magnet_integration.h"
#include "app/qt_translations.h"
#include "app/windows/main_window.h"
#include "app/windows/prompter.h"
#include "shell/running_tasks.h"
#include "app/shell_notices.h"
#include "app/start_clock.h"
#include "bridge/web_request.h"
#include "download/download_manager.h"
#include "download/task_table.h"
#include "download/xl_engine.h"
#include "platform/browser/browser_engine.h"
#include "platform/os/association_store.h"
#include "platform/os/ini_file.h"
#include "platform/os/instance_lock.h"
#include "platform/os/run_directory.h"
#include "settings/file_locations.h"
#include "settings/installation.h"
#include "settings/layout_migration.h"
#include "settings/settings_store.h"

// The steps of the exit order as they run; off unless enabled with Qt's logging rules.
Q_LOGGING_CATEGORY(lcExit, "zemlo.exit", QtWarningMsg)

int main(int argc, char** argv) {
    using namespace zemlo;

    // --help and --version answer at once: no hand-off, no display, no file touched.
    switch (program_option(argc, argv)) {
        case ProgramOption::kHelp:
            std::fputs(help_text().c_str(), stdout);
            return 0;
        case ProgramOption::kVersion:
            std::fputs(version_text().c_str(), stdout);
            return 0;
        case ProgramOption::kRun:
            break;
    }

    // The whole command line, captured before Qt takes its own options out of argv.
    const std::string command_line = join_command_line(argc, argv);
    const std::filesystem::path& run_directory = os::run_directory();
    // Where every file lives: the program folder, or the user's folders for an installed copy.
    const FileLocations files = FileLocations::for_program(run_directory);
    // A folder that cannot be created leaves the lock undecided and the files unwritable;
    // the program still starts, as with a read-only folder.
    files.make_state_folders();
    // An installation of an earlier version ran copies of the programs from the state folder:
    // the copies go, `config` moves to its folder, the magnet association follows the
    // installed program. Before the lock, so a later start hands over to the moved `config`.
    {
        os::AssociationStore association(os::XdgDirs::from_environment());
        for (const std::string& error : migrate_previous_layout(files, association).errors) {
            std::fprintf(stderr, "Zemlo: %s\n", error.c_str());
        }
    }

    // Single instance: the first start of this state folder holds its lock for life; a later
    // one hands its command line over and ends with 0, showing nothing (it needs no display).
    os::InstanceLock instance = os::InstanceLock::acquire(files.state_folder);
    HandoffSlot handoff(os::IniFile(files.config));
    if (instance.role() == os::InstanceLock::Role::kLater) {
        handoff.hand_over(command_line);
        return 0;
    }
    // The first start needs a display; without one it says so and ends, leaving any pending
    // hand-off for the next start that has one.
    if (const auto missing = missing_display()) {
        std::fprintf(stderr, "Zemlo: %s\n", missing->c_str());
        return 1;
    }
    // Whatever an earlier run left pending is dropped, never replayed; later starts may hand
    // over only after this.
    handoff.clear();
    instance.end_decision();

    // The crypto library: every cipher and digest registered.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    // The event loop and the ways out of it: an exit request (menu, update notice, signal)
    // ends the loop; the session manager's quit at logout ends it through Qt itself.
    // The browser engine takes its schemes and locale before the application object exists.
    ZEMLO_START_STEP("before the application");
    browser::prepare_engine(QStringLiteral("zh-CN"));
    QApplication qt(argc, argv);
    qt.setQuitOnLastWindowClosed(false);
    qt.setApplicationName("Zemlo");
    // The menu entry's name, so desktops match the windows to it (Wayland's application id).
    qt.setDesktopFileName(QStringLiteral("org.zemlo.Zemlo"));
    install_qt_translations(qt, QLocale(QLocale::Chinese, QLocale::China));
    ZEMLO_START_STEP("application");
    EventLoopExit exit;
    ExitSignals exit_signals(exit);
    QObject::connect(&qt, &QCoreApplication::aboutToQuit, [&exit] { exit.request_exit(); });

    // Process-wide records: the installation's settings, the user's settings, the task table.
    const Installation installation = Installation::load(files.installation);
    SettingsStore settings(files);
    download::TaskTable task_table;
    TableRunningTasks running_tasks(task_table);
    MessageBoxPrompter prompter;
    ZEMLO_START_STEP("installation and settings read");

    // The magnet-link integration: the association operations (`linkward` beside the
    // program) behind the settings loading and the settings window, the start-up association
    // check, the clipboard watcher with the open-link window.
    MagnetIntegration magnet(settings, run_directory / "linkward");
    // The browser: engine, both browsers, the host's rules, the page's commands.
    BrowserShell browser(installation, settings, files);

    // The shell: main window, tray, secondary windows, handoff, exit question.
    Application shell(ShellServices{.command_line = command_line,
                                 .run_directory = run_directory,
                                 .installation = installation,
                                 .settings = settings,
                                 .handoff = handoff,
                                 .tasks = running_tasks,
                                 .prompter = prompter,
                                 .exit = exit,
                                 .association = &magnet,
                                 .page = &browser});
    browser.attach_shell(shell);

    // The second download engine. A missing library is told once, as a toast shown when the
    // event loop runs (the toast window is loaded later in start-up), and only fails that
    // engine's tasks.
    download::XlEngine xl_engine(
        download::XlEngine::default_library_path(), [&shell](std::string_view text) {
            QMetaObject::invokeMethod(
                &shell,
                [&shell, message = std::string(text)] {
                    shell.notices().show_toast(message, true, ShellNotices::kDefaultToastSeconds);
                },
                Qt::QueuedConnection);
        });

    // The download manager: the download window with the transfer list, the task store, the
    // HTTP engine, the scheduler and its dispatcher. Declared after the task table and the
    // second engine, so it is gone before them.
    DownloadComponent downloads(
        task_table, xl_engine, settings, [&shell]() -> ShellNotices* { return &shell.notices(); },
        prompter);
    shell.set_speed_limit_target(
        [&downloads](int kib_per_second) { downloads.set_speed_limit(kib_per_second); });
    // The desktop's notifications, file manager, sleep inhibitor and dock progress; their
    // notifications' actions reach the list commands.
    DesktopIntegration desktop_integration(
        {.settings = settings,
         .main_window = shell.main_window(),
         .table = task_table,
         .file_menu =
             [&downloads](std::string_view command, std::string_view task_id) {
                 if (download::DownloadManager* manager = downloads.manager()) {
                     manager->file_menu(command, task_id);
                 }
             }},
        QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    // The page's download commands reach the download manager.
    browser.set_add_task(
        [&downloads](const bridge::AddTaskRequest& request) { downloads.add_task(request); });

    // Start-up sequence, in this order.
    // The companion programs; one missing has been told and ends the program.
    if (!shell.check_companions()) return 0;
    ZEMLO_START_STEP("companions checked");
    // The main window laid out for the UI scale, with its shadow.
    shell.lay_out_main_window();
    // The settings with their defaults (the running limit, the association query).
    shell.load_settings();
    ZEMLO_START_STEP("settings loaded");
    // The second engine; start-up goes on whatever it returns.
    xl_engine.init();
    ZEMLO_START_STEP("second engine");
    // The browser engine with its global settings.
    browser.init_engine();
    ZEMLO_START_STEP("browser engine");
    // The handoff poller.
    shell.start_handoff_poller();
    // The private font.
    shell.load_private_font();
    ZEMLO_START_STEP("handoff poller and font");
    // The secondary windows, hidden; the update check starts beside them.
    shell.load_secondary_windows();
    ZEMLO_START_STEP("secondary windows");
    // The open-link window, hidden, and the clipboard watcher.
    magnet.watch_clipboard(&shell.main_window(), shell.percent(),
                           [&shell](const std::string& text) { shell.open_magnet(text); });
    // ... the popup browser last among them: the first browser of the process.
    browser.create_popup_browser(*shell.popup_window());
    ZEMLO_START_STEP("clipboard watcher and popup browser");
    //     The download window, owned by the main window and placed under its top bar; its
    //     creation starts the HTTP engine and the dispatcher.
    shell.main_window().set_download_window(
        downloads.load(&shell.main_window(), {.run_directory = run_directory,
                                              .task_list = files.task_list,
                                              .failure_log = files.failure_log,
                                              .base_url = installation.service_base_url,
                                              .user_agent = user_agent_text(),
                                              .percent = shell.percent(),
                                              .profile = browser.engine()
                                                             ? browser.engine()->profile()
                                                             : nullptr,
                                              .defer_list_load = true,
                                              .file_manager = desktop_integration.file_manager(),
                                              .outcomes = desktop_integration.outcomes()}));
    // The sleep inhibitor and the dock follow the running downloads.
    desktop_integration.start();
    // The list page shares the main browser's profile. It loads once the service has answered
    // the main browser, so the start page has the engine to itself; a list page that could
    // not load (the service away) loads again when the service answers again.
    browser.on_service_answer([&downloads] { downloads.load_list_page(); });
    // Downloads that failed because the service could not be reached start again once it
    // answers again after an outage.
    browser.on_service_back([&downloads] { downloads.restart_unanswered_tasks(); });
    // The tray icon.
    shell.put_up_tray();
    ZEMLO_START_STEP("download window and tray");
    // A magnet link from the command line; the main window to the front.
    shell.finish_start_up();
    // The association check; its work runs on a thread of its own.
    magnet.start_association_check(&shell.notices());
    ZEMLO_START_STEP("main window shown, association check started");
    // The main browser on the service base URL: the second browser.
    browser.create_main_browser(shell.main_window());
    ZEMLO_START_STEP("main browser created");

    // A request made during start-up (a signal while a message box ran) skips the loop.
    if (!exit.requested()) qt.exec();

    // Exit order, whichever way the loop ended.
    // The page's traffic ends first: the steps below let pending events run (the download
    // stop waits with them), and a query, an AJAX answer or a page script that arrives from
    // now on is dropped instead of starting work in a program that is ending.
    qCInfo(lcExit, "exit: closing the page traffic");
    browser.close_page_traffic();
    qCInfo(lcExit, "exit: closing the windows");
    shell.close_for_exit();
    qCInfo(lcExit, "exit: stopping the running downloads");
    downloads.stop_all_on_exit();
    qCInfo(lcExit, "exit: letting go of the sleep inhibitor and the dock's progress");
    desktop_integration.stop();
    qCInfo(lcExit, "exit: shutting the second engine down");
    xl_engine.shutdown();
    qCInfo(lcExit, "exit: closing the main browser");
    browser.close_main_browser();
    qCInfo(lcExit, "exit: stopping the handoff poller");
    shell.stop_handoff_poller();
    qCInfo(lcExit, "exit: ending the web exchanges");
    bridge::end_all_web_requests();
    qCInfo(lcExit, "exit: done");
    // What remains destroys the objects in reverse order: the page's workers and an update
    // check, whose exchanges have just ended, are joined, and the browser engine lets go of
    // its profile. The instance lock, built first, goes last, so a later start becomes the
    // first instance only once nothing of this process uses the state folder any more.
    return 0;
}
