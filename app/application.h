// The running program: brings the modules and windows up in their fixed order, reacts to
// handoffs from a second start, and takes everything down in order when the user quits.
//
// Thread: lives on the UI thread. The handoff poller runs on its own thread and reaches this
// object only through queued calls.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/handoff.h"
#include "app/installation.h"
#include "app/settings_store.h"

class QSystemTrayIcon;
class QMenu;

namespace zemlo {

class MainWindow;

class Application : public QObject {
    Q_OBJECT
  public:
    // `command_line` is the whole command line, program path included.
    Application(std::string command_line, std::filesystem::path run_directory);
    ~Application() override;

    // Runs the start-up sequence. False when the program must end now (a companion program
    // is missing and the user has been told).
    bool start();

    // "退出": asks first when downloads are running, then shuts down in order and ends the
    // event loop.
    void request_quit();

    MainWindow& main_window() { return *window_; }
    SettingsStore& settings() { return settings_; }
    const Installation& installation() const { return installation_; }
    const std::string& user_agent() const { return user_agent_; }
    // The last magnet command line waiting for the page.
    const std::string& pending_magnet() const { return pending_magnet_; }

  private:
    void on_handoff(const std::string& value);
    void open_magnet(const std::string& command_line);
    void shut_down();

    std::string command_line_;
    std::filesystem::path run_directory_;
    SettingsStore settings_;
    HandoffSlot slot_;
    Installation installation_;
    std::string version_;
    std::string user_agent_;
    std::string pending_magnet_;
    std::unique_ptr<MainWindow> window_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> tray_menu_;
    std::unique_ptr<HandoffPoller> poller_;
    bool shut_down_ = false;
};

}  // namespace zemlo
