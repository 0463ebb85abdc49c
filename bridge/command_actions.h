// What the command router hands the page's requests to: the download manager, the player
// launch, the batch-download window, the signed AJAX proxy, the device identity and the
// toast. The application implements it; tests record the calls.
//
// Thread: every call is made on the UI thread, the thread route_command runs on. The calls
// return promptly; long work (the AJAX exchange, the device identity) runs elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "bridge/page_answer.h"

namespace zemlo::bridge {

// The arguments of add_task for a download the page asked for.
struct AddTaskRequest {
    std::string task_id;    // empty: add_task makes one
    int status = -1;        // Waiting
    std::string save_path;  // the `save_path` setting
    std::string file_name;
    std::string file_type;
    std::int64_t file_size = 0;
    std::string url;
    int progress = 0;
    std::string cookie;
    bool persist = true;  // append the task to the task store
};

class CommandActions {
  public:
    virtual ~CommandActions() = default;

    virtual void add_task(const AddTaskRequest& task) = 0;
    // Plays `location` (a URL) named `name`, sending `cookie` with it.
    virtual void play(const std::string& name, const std::string& location,
                      const std::string& cookie) = 0;
    // Fills the batch-download window's folder field with `save_path` and shows it.
    virtual void show_batch_download_window() = 0;
    // Hands the raw `ajax` payload to the signed AJAX proxy; its answer goes to `answer`.
    virtual void proxy_ajax(const std::string& payload, const PageAnswer& answer) = 0;
    // Starts the device identity work on a thread of its own and returns at once.
    virtual void init_device_id() = 0;
    // Shows the timed notice strip; `failure` selects the failure colour.
    virtual void show_toast(const std::string& text, bool failure, int seconds) = 0;
};

}  // namespace zemlo::bridge
