// The download manager's place in the program: the download window and the download manager
// built in the window's creation order, on the process-wide task table and the second engine,
// with the settings, the toasts and the desktop launcher they need (the desktop's file manager in
// front of `xdg-open`).
//
// Life: load() at start-up when the secondary windows are loaded (after the floating menu,
// before the update notice), which also begins the load of the stored list; stop_all_on_exit() in the exit order before the second engine
// shuts down; destruction (before the task table and the second engine go) ends the dispatcher
// and the HTTP engine.
//
// Thread: the user-interface thread.
#pragma once

#include <QWidget>

class QWebEngineProfile;

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bridge/command_actions.h"
#include "bridge/ui_thread.h"
#include "download/download_engine.h"
#include "download/download_settings.h"
#include "download/download_ui.h"
#include "download/system_launcher.h"
#include "download/task_table.h"
#include "platform/os/clock.h"

namespace zemlo {

class Prompter;
class SettingsStore;
class ShellNotices;

namespace desktop {
class FileManager;
}

namespace download {
class DownloadManager;
class TaskOutcomes;
class TransferWindow;
}  // namespace download

class DownloadComponent {
  public:
    struct Options {
        std::filesystem::path run_directory;  // the program folder, with the player
        std::filesystem::path task_list;
        std::filesystem::path failure_log;
        std::string base_url;
        std::string user_agent;
        int percent = 100;
        // The main browser's profile, shared by the list page; null for one of its own.
        QWebEngineProfile* profile = nullptr;
        // The list page loads on load_list_page() (or when the window is first shown).
        bool defer_list_load = false;
        // The desktop's file manager, which shows a task's file selected; null: folders open
        // with `xdg-open`.
        desktop::FileManager* file_manager = nullptr;
        // Hears of completed and failed runs (the desktop notifications); null for nobody.
        download::TaskOutcomes* outcomes = nullptr;
    };

    // `notices` gives the shell's toasts once they exist (null before the toast window is
    // loaded; a toast asked for earlier is shown once the event loop runs). `prompter` asks
    // before a finished file that no trash can take is deleted.
    DownloadComponent(download::TaskTable& table, download::DownloadEngine& second_engine,
                      SettingsStore& settings, std::function<ShellNotices*()> notices,
                      Prompter& prompter);
    ~DownloadComponent();

    // Creates the download window owned by `owner`, then the download manager; returns the
    // window for the main window to place.
    QWidget* load(QWidget* owner, const Options& options);
    // Loads the list page of a window whose load was deferred, or again when its last load
    // failed; otherwise nothing.
    void load_list_page();

    // The router's download and play.
    void add_task(const bridge::AddTaskRequest& request);
    // The speed limit of all downloads, KiB/s (0: none); kept until the manager exists.
    void set_speed_limit(int kib_per_second);
    void play(const std::string& name, const std::string& location, const std::string& cookie);

    // The service answers again after an outage: downloads it left unanswered start again.
    void restart_unanswered_tasks();
    // The exit's stop of the running tasks (hides the download window first).
    void stop_all_on_exit();
    int running_count();

    download::DownloadManager* manager() { return manager_.get(); }
    download::TransferWindow* window() { return window_.get(); }

  private:
    class Settings;
    class Notices;
    class Question;

    download::TaskTable& table_;
    download::DownloadEngine& second_engine_;
    SettingsStore& settings_store_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<Notices> toaster_;
    std::unique_ptr<download::FileTrash> trash_;
    std::unique_ptr<Question> question_;
    // Where the stored list's load hands its rows over; goes after the manager.
    std::unique_ptr<bridge::UiThread> ui_thread_;
    os::SystemClock clock_;
    std::unique_ptr<download::SystemLauncher> system_launcher_;
    // The file manager in front of the system launcher.
    std::unique_ptr<download::DesktopLauncher> launcher_;
    std::unique_ptr<download::TransferWindow> window_;
    std::unique_ptr<download::DownloadManager> manager_;
};

}  // namespace zemlo
