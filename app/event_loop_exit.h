// ProgramExit on Qt's event loop. The entry asks requested() before it starts the loop, so a
// request made during start-up (a signal that arrived while a message box ran its own loop)
// is never lost: QCoreApplication::exit before exec would be.
//
// Thread: user-interface thread only.
#pragma once

#include "app/program_exit.h"

namespace zemlo {

class EventLoopExit final : public ProgramExit {
  public:
    void request_exit() override;
    bool requested() const { return requested_; }

  private:
    bool requested_ = false;
};

}  // namespace zemlo
