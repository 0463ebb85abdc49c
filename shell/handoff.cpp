/*
 * Passes a command line from one process to another through a single slot in the settings file.
 * hand_over fills the slot, while HandoffPoller's thread empties it with take and gives what it
 * found to the callback. An empty value means a free slot, so a real message must never be empty.
 */
#include "shell/handoff.h"

namespace zemlo {

bool HandoffSlot::hand_over(std::string command_line, std::chrono::milliseconds patience) {
    if (command_line.empty()) command_line = "start";
    // The steady clock keeps the wait unaffected by changes of the system time. With a patience of
    // 0 the loop is skipped and the pending value is replaced at once.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (file_.write_if_empty("conn", "data", command_line)) return true;
        // Either a value is pending or the file cannot be written; both may pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return file_.write("conn", "data", command_line);
}

HandoffPoller::HandoffPoller(HandoffSlot& slot, std::function<void(const std::string&)> on_value,
                             std::chrono::milliseconds period)
    : slot_(slot), on_value_(std::move(on_value)), period_(period) {}

HandoffPoller::~HandoffPoller() { stop(); }

void HandoffPoller::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void HandoffPoller::stop() {
    {
        // Setting the flag under the mutex means the poller cannot miss the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void HandoffPoller::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The lock is released during the file access and the callback, so stop() can set the flag
        // meanwhile; its join still waits for a running callback to return.
        lock.unlock();
        std::string value = slot_.take();
        if (!value.empty()) on_value_(value);
        lock.lock();
        wake_.wait_for(lock, period_, [this] { return stopping_; });
    }
}

std::string join_command_line(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i] ? argv[i] : "";
        if (i > 0) line += ' ';
        if (arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos) {
            line += '"';
            for (char c : arg) {
                if (c == '"') line += '\\';
                line += c;
            }
            line += '"';
        } else {
            line += arg;
        }
    }
    return line;
}

}  // namespace zemlo
