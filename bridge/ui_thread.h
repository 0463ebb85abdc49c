// The user-interface thread as the core sees it: work handed to it runs there later, in the
// order it was posted. The Qt layer implements it with queued calls; tests run the posted
// work themselves.
#pragma once

#include <functional>

namespace zemlo::bridge {

class UiThread {
  public:
    virtual ~UiThread() = default;
    // Runs `work` on the UI thread after the current event. Any thread.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace zemlo::bridge
