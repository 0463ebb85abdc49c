// The running program: brings the modules and windows up in their fixed order, reacts to
// handoffs from a second start, and takes everything down in order when the user quits.
//
// Thread: lives on the UI thread. The handoff poller runs on its own thread and reaches this
// object only through queued calls.
#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/handoff.h"
#include "settings/installation.h"
#include "app/private_font.h"
#include "settings/settings_store.h"

namespace zemlo {

class AssociationOperations;
class BatchDownloadWindow;
class FloatingMenu;
class MainWindow;
class PopupWindow;
class Prompter;
class SettingsWindow;
class ShellNotices;
class Toast;
class TrayIcon;
class UiNotices;
class UpdateNotice;

class Application : public QObject {
    Q_OBJECT
  public:
    // `command_line` is the whole command line, program path included.
    Application(std::string command_line, std::filesystem::path run_directory);
    ~Application() override;

    // Collaborators from the other subsystems; given before start().
    // The number of running downloads (the task table's `running_count`), for the exit
    // confirmation. Without it no download is taken to run.
    void set_running_count(std::function<int()> running_count);
    // `max_down_num` for the task table's running limit, at load and on every change.
    void set_max_running(std::function<void(int)> set_max_running);
    // The association operations behind the settings window's check button and the load's
    // association query. Without them the check button is disabled.
    void set_association(AssociationOperations* association);
    // Runs a script in the main browser's page (`RunPageScript`).
    void set_page_script_runner(std::function<void(const std::string&)> run_page_script);
    // The download manager's and the browser's part of the exit, run after the private font is
    // removed: `stop_all_on_exit`, uninitialising the second engine, closing the main browser.
    void set_exit_work(std::function<void()> exit_work);
    // Start-up work right after the settings are loaded: the download engines' initialisation.
    void set_engine_init(std::function<void()> engine_init);
    // Creates the download window (owned by `owner`, the main window) when the secondary
    // windows are loaded; the main window then places it under its top bar.
    void set_download_window_loader(std::function<QWidget*(QWidget* owner)> loader);
    // The message boxes (real ones unless replaced).
    void set_prompter(std::unique_ptr<Prompter> prompter);

    // Runs the start-up sequence. False when the program must end now (a companion program
    // is missing and the user has been told).
    bool start();

    // "退出": asks first when downloads are running, then shuts down in order and ends the
    // event loop with exit code 0.
    void request_quit();
    // Shuts down in order and ends the event loop with exit code 0, without asking.
    void quit_now();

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
    // Toasts and bring_to_front for every thread.
    ShellNotices& notices();
    SettingsStore& settings() { return settings_; }
    const Installation& installation() const { return installation_; }
    const std::string& user_agent() const { return user_agent_; }
    // The UI scale percentage `P` after the 96 rule.
    int percent() const { return percent_; }
    // The last magnet command line waiting for the page.
    const std::string& pending_magnet() const { return pending_magnet_; }

  private:
    void on_handoff(const std::string& value);
    void open_magnet(const std::string& command_line);
    void load_secondary_windows();
    void shut_down();

    std::string command_line_;
    std::filesystem::path run_directory_;
    SettingsStore settings_;
    HandoffSlot slot_;
    Installation installation_;
    std::string version_;
    std::string user_agent_;
    std::string pending_magnet_;
    int percent_ = 100;

    std::function<int()> running_count_;
    std::function<void(int)> set_max_running_;
    AssociationOperations* association_ = nullptr;
    std::function<void(const std::string&)> run_page_script_;
    std::function<void()> exit_work_;
    std::function<void()> engine_init_;
    std::function<QWidget*(QWidget*)> download_window_loader_;

    std::unique_ptr<Prompter> prompter_;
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
    std::unique_ptr<HandoffPoller> poller_;
    bool shut_down_ = false;
};

}  // namespace zemlo
