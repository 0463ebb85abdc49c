// How any part of the program asks it to end: the menu's "退出", the update notice's
// "立即更新", a termination signal. The request only ends the event loop; the composition root
// (app/main.cpp) then runs the exit order, the same one whichever way the request came.
#pragma once

namespace zemlo {

class ProgramExit {
  public:
    virtual ~ProgramExit() = default;
    // Ends the event loop with exit code 0; made before the loop runs, the loop is skipped.
    // User-interface thread.
    virtual void request_exit() = 0;
};

}  // namespace zemlo
