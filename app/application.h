// The shell of the running program: the main window, the tray, the secondary windows, the
// handoff from later starts and the exit question. It owns its windows; every collaborator
// from outside the shell is owned by the composition root (app/main.cpp) and handed in by
// reference at construction, so each one outlives the shell.
//
// The composition root calls the start-up steps below in the program's start-up order, with
// the other subsystems' steps between them, and after the event loop the shell's steps of the
// exit order (close_for_exit, stop_handoff_poller).
//
// Thread: lives on the UI thread. The handoff poller and the update check run on threads of
// their own and reach this object only through queued calls.
#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/widgets/private_font.h"

namespace zemlo {

class AssociationOperations;
class BatchDownloadWindow;
class FloatingMenu;
class HandoffPoller;
class HandoffSlot;
class MainPage;
class MainWindow;
class PopupWindow;
class ProgramExit;
class Prompter;
class RunningTasks;
class SettingsStore;
class SettingsWindow;
class ShellNotices;
class Toast;
class TrayIcon;
class UiNotices;
class UpdateCheckThread;
class UpdateNotice;
struct Installation;
struct UpdateOffer;

// The version of this client and the user agent built from it.
inline constexpr const char* kVersion = "1.0";
std::string user_agent_text();

// What the shell works with, owned by the composition root.
struct ShellServices {
    std::string command_line;  // the whole command line, program path included
    std::filesystem::path run_directory;
    const Installation& installation;
    SettingsStore& settings;
    HandoffSlot& handoff;
    RunningTasks& tasks;
    Prompter& prompter;
    ProgramExit& exit;
    // The association operations behind the settings window's check button and the load's
    // association query; null until the magnet integration provides them (the button is then
    // disabled).
    AssociationOperations* association = nullptr;
    // The main browser's page; null until the browser host provides it (magnet links are then
    // kept in arrival order, page scripts dropped).
    MainPage* page = nullptr;
};

class Application : public QObject {
    Q_OBJECT
  public:
    explicit Application(ShellServices services);
    ~Application() override;

    // Start-up steps, in the order the composition root calls them.

    // Checks the companion programs; false (after telling the user) when one is missing and
    // the program must end.
    bool check_companions();
    // Lays the main window out for the UI scale, puts it where the last run left it (when
    // that is on a screen) and gives it its shadow.
    void lay_out_main_window();
    // Loads the settings with their defaults: the task table's running limit and the
    // association query.
    void load_settings();
    // Starts the handoff poller.
    void start_handoff_poller();
    // Loads the private font and gives the tab labels its face.
    void load_private_font();
    // Loads the floating menu, the batch-download window, the toast and the popup window,
    // hidden, and starts the update check; its notice is shown when the answer arrives.
    void load_secondary_windows();
    // Puts the tray icon up.
    void put_up_tray();
    // Opens a magnet link from the command line and brings the main window to the front.
    void finish_start_up();

    // Exit steps, run by the composition root after the event loop.

    // Keeps the main window's place and size, hides the main window, removes the tray icon,
    // hides the download window and removes the private font.
    void close_for_exit();
    // Stops the handoff poller.
    void stop_handoff_poller();

    // "退出": asks first when downloads are running, then requests the exit.
    void request_quit();

    // `open_settings_window`: the settings window, owned by the main window (an open one is
    // brought forward instead of opening a second).
    SettingsWindow* open_settings_window();
    // `show_batch_download_window`.
    void show_batch_download_window();

    MainWindow& main_window() { return *window_; }
    Toast* toast() const { return toast_; }
    FloatingMenu* floating_menu() const { return floating_menu_.get(); }
    PopupWindow* popup_window() const { return popup_.get(); }
    BatchDownloadWindow* batch_window() const { return batch_; }
    // The update notice while it is open.
    UpdateNotice* update_notice() const;
    // True once the update check has answered (whatever it found).
    bool update_checked() const { return update_checked_; }
    // Toasts and bring_to_front for every thread; valid from load_secondary_windows on.
    ShellNotices& notices();
    // The UI scale percentage `P` after the 96 rule.
    int percent() const { return percent_; }
    // Magnet command lines waiting for a page, in arrival order (only while no page is given).
    const std::vector<std::string>& pending_magnets() const { return pending_magnets_; }

    // `OpenMagnet`: hands a text holding a magnet link (a command line, a copied link) to
    // the page.
    void open_magnet(const std::string& command_line);

    // Where a changed download speed limit (KiB/s, 0: none) goes: the download engines.
    void set_speed_limit_target(std::function<void(int)> target) {
        speed_limit_target_ = std::move(target);
    }

  private:
    std::function<void(int)> speed_limit_target_;
    void on_handoff(const std::string& value);
    void run_page_script(const std::string& script);
    void show_update_offer(const UpdateOffer& offer);
    // Writes the main window's place and size to `[system] main_window`.
    void keep_placement();

    ShellServices services_;
    std::vector<std::string> pending_magnets_;
    int percent_ = 100;
    bool update_checked_ = false;

    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<FloatingMenu> floating_menu_;
    std::unique_ptr<PopupWindow> popup_;
    // Owned by the main window.
    Toast* toast_ = nullptr;
    BatchDownloadWindow* batch_ = nullptr;
    QPointer<UpdateNotice> update_notice_;
    QPointer<SettingsWindow> settings_window_;
    std::unique_ptr<UiNotices> notices_;
    std::unique_ptr<TrayIcon> tray_;
    PrivateFont private_font_;
    // Threads that post to this object: declared last, so they are stopped first.
    std::unique_ptr<HandoffPoller> poller_;
    std::unique_ptr<UpdateCheckThread> update_check_;
};

}  // namespace zemlo
