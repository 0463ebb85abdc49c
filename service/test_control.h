// The test-control state of the service (only with --test-control): page actions queued by a
// test for a page to carry out, and the record of what happened in the pages and at the
// service: every call the client made into a page (reported by the page), the signed
// requests and the file requests the service received.
//
// Thread-safe: one mutex guards everything; waiters are woken through a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace zemlo::service {

class TestControl {
  public:
    // Queues `action` (a JSON object, see web_app.cpp for its kinds) for the next page named
    // `page` that asks; returns its number.
    std::int64_t queue_action(const std::string& page, nlohmann::json action);

    // The actions queued for `page`, removed from the queue; waits up to `wait` for one.
    nlohmann::json take_actions(const std::string& page, std::chrono::milliseconds wait);

    // Appends an event to one of the logs ("calls", "ajax", "files"); it gets a number
    // ("seq", from 1) and the service's time ("ms").
    void record(const std::string& log, nlohmann::json event);

    // The events of `log` with a number above `after`, oldest first.
    nlohmann::json events(const std::string& log, std::int64_t after) const;

    // Forgets every event and queued action.
    void clear();

  private:
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::int64_t next_action_ = 1;
    std::int64_t next_event_ = 1;
    std::map<std::string, std::deque<nlohmann::json>> actions_;
    std::map<std::string, std::deque<nlohmann::json>> logs_;
};

}  // namespace zemlo::service
