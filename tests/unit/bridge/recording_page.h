// A page-script runner that records the scripts the workers hand it, for any thread; the
// answers given on its road back (answer()) are recorded as the scripts of their calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/js_literal.h"
#include "bridge/page_answer.h"
#include "bridge/page_script_runner.h"

namespace zemlo::test {

class RecordingPage final : public bridge::PageScriptRunner {
  public:
    void run_page_script(std::string script) override {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_.push_back(std::move(script));
        changed_.notify_all();
    }
    // A road back to this page: each answer is recorded as the script of its call,
    // "function('arg','arg')".
    bridge::PageAnswer answer() {
        return [this](std::string function, std::vector<std::string> arguments) {
            std::string script = function + "(";
            for (std::size_t i = 0; i < arguments.size(); ++i) {
                script +=
                    (i > 0 ? ",'" : "'") + bridge::js_single_quoted_inside(arguments[i]) + "'";
            }
            run_page_script(script + ")");
        };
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
