// What the page's commands do in the program: the router's actions carried out by the
// download manager, the player, the batch-download window, the signed AJAX proxy, the device
// identity and the toast.
//
// Thread: UI thread only (the router runs there).
#pragma once

#include <filesystem>
#include <functional>

#include "bridge/ajax_proxy.h"
#include "bridge/command_actions.h"
#include "bridge/device_identity.h"

namespace zemlo {

class Application;

class PageCommands final : public bridge::CommandActions {
  public:
    PageCommands(Application& app, std::filesystem::path run_directory, bridge::AjaxProxy& proxy,
                 bridge::DeviceIdentity& identity);

    // The download manager's `add_task`; without it a download command adds nothing.
    void set_add_task(std::function<void(const bridge::AddTaskRequest&)> add_task) {
        add_task_ = std::move(add_task);
    }

    void add_task(const bridge::AddTaskRequest& task) override;
    void play(const std::string& name, const std::string& location,
              const std::string& cookie) override;
    void show_batch_download_window() override;
    void proxy_ajax(const std::string& payload, const bridge::PageAnswer& answer) override;
    void init_device_id() override;
    void show_toast(const std::string& text, bool failure, int seconds) override;

  private:
    Application& app_;
    std::filesystem::path run_directory_;
    bridge::AjaxProxy& proxy_;
    bridge::DeviceIdentity& identity_;
    std::function<void(const bridge::AddTaskRequest&)> add_task_;
};

}  // namespace zemlo
