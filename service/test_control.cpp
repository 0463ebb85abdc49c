/*
 * Passes actions from a test to the pages and keeps logs of what happened, all in memory. Actions
 * wait in one queue per page name until take_actions() empties it, while events stay in their log
 * after being read, so a reader asks again with the last number it saw.
 */
#include "service/test_control.h"

namespace zemlo::service {
namespace {

// Bounds what a long test run keeps.
constexpr std::size_t kMaxEvents = 20000;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::int64_t TestControl::queue_action(const std::string& page, nlohmann::json action) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t id = next_action_++;
    action["id"] = id;
    actions_[page].push_back(std::move(action));
    queued_.notify_all();
    return id;
}

nlohmann::json TestControl::take_actions(const std::string& page, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting releases the mutex, which lets queue_action() in. The condition is tested again at
    // each wake because notify_all() also wakes pages whose own queue is still empty; on a timeout
    // the result is an empty array.
    queued_.wait_for(lock, wait, [&] {
        const auto it = actions_.find(page);
        return it != actions_.end() && !it->second.empty();
    });
    nlohmann::json taken = nlohmann::json::array();
    if (const auto it = actions_.find(page); it != actions_.end()) {
        for (auto& action : it->second) taken.push_back(std::move(action));
        it->second.clear();
    }
    return taken;
}

void TestControl::record(const std::string& log, nlohmann::json event) {
    std::lock_guard<std::mutex> lock(mutex_);
    event["seq"] = next_event_++;
    event["ms"] = now_ms();
    auto& events = logs_[log];
    events.push_back(std::move(event));
    if (events.size() > kMaxEvents) events.pop_front();
}

nlohmann::json TestControl::events(const std::string& log, std::int64_t after) const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    if (const auto it = logs_.find(log); it != logs_.end()) {
        for (const auto& event : it->second) {
            if (event["seq"].get<std::int64_t>() > after) out.push_back(event);
        }
    }
    return out;
}

void TestControl::clear() {
    // The two counters run on, so a number a reader held before the clearing still works as
    // `after`.
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.clear();
    logs_.clear();
}

}  // namespace zemlo::service
