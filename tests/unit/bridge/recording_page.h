// A page-script runner that records the scripts the workers hand it, for any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/page_script_runner.h"

namespace zemlo::test {

class RecordingPage final : public bridge::PageScriptRunner {
  public:
    void run_page_script(std::string script) override {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_.push_back(std::move(script));
        changed_.notify_all();
    }
    // The scripts so far, once there are `count` of them or a minute has passed.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return scripts_.size() >= count; });
        return scripts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> scripts_;
};

}  // namespace zemlo::test
