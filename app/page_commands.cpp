/*
 * Passes each page command on to the object that carries it out, keeping no results itself.
 */
#include "app/page_commands.h"

#include "app/application.h"
#include "app/shell_notices.h"
#include "download/player_launch.h"

namespace zemlo {

// The shell, proxy and identity are held by reference and must outlive this object; the directory
// is its own copy.
PageCommands::PageCommands(Application& app, std::filesystem::path run_directory,
                           bridge::AjaxProxy& proxy, bridge::DeviceIdentity& identity)
    : app_(app), run_directory_(std::move(run_directory)), proxy_(proxy), identity_(identity) {}

void PageCommands::add_task(const bridge::AddTaskRequest& task) {
    // An empty std::function would throw when called, so a command arriving before set_add_task()
    // is dropped here.
    if (add_task_) add_task_(task);
}

void PageCommands::play(const std::string& name, const std::string& location,
                        const std::string& cookie) {
    // A missing player changes nothing.
    download::play_from(run_directory_, name, location, cookie);
}

void PageCommands::show_batch_download_window() { app_.show_batch_download_window(); }

void PageCommands::proxy_ajax(const std::string& payload, const bridge::PageAnswer& answer) {
    proxy_.proxy_ajax(payload, answer);
}

void PageCommands::init_device_id() { identity_.init_device_id(); }

void PageCommands::show_toast(const std::string& text, bool failure, int seconds) {
    app_.notices().show_toast(text, failure, seconds);
}

}  // namespace zemlo
