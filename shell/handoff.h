// The single-instance handoff: a second start of Zemlo leaves its whole command line in the
// slot conn/data of the settings file and ends; the running instance polls the slot every
// second, empties it and acts on what it found.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/ini_file.h"

namespace zemlo {

// The slot conn/data. Each operation is one locked step on the settings file.
class HandoffSlot {
  public:
    explicit HandoffSlot(os::IniFile file) : file_(std::move(file)) {}

    // Drops whatever an earlier run left pending.
    void clear() { file_.write("conn", "data", ""); }

    // Takes the pending command line and empties the slot; "" when nothing was pending.
    std::string take() { return file_.take("conn", "data"); }

    // Leaves `command_line` for the running instance ("start" when it is empty). Waits up to
    // `patience` for an earlier pending value to be taken, so two quick second starts do not
    // replace each other; after that it replaces the pending value. False when the settings
    // file could not be written.
    bool hand_over(std::string command_line,
                   std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

  private:
    os::IniFile file_;
};

// Polls the slot on its own thread every `period` until stopped. `on_value` runs on the
// poller thread with each non-empty value taken; it must hand the work to the UI thread.
class HandoffPoller {
  public:
    HandoffPoller(HandoffSlot& slot, std::function<void(const std::string&)> on_value,
                  std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~HandoffPoller();
    HandoffPoller(const HandoffPoller&) = delete;
    HandoffPoller& operator=(const HandoffPoller&) = delete;

    void start();
    // Stops and joins the thread; safe to call more than once.
    void stop();

  private:
    void run();

    HandoffSlot& slot_;
    std::function<void(const std::string&)> on_value_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The whole command line as one text, program path included: arguments joined by blanks,
// an argument that is empty or holds a blank or a double quote put in double quotes.
std::string join_command_line(int argc, const char* const* argv);

}  // namespace zemlo
