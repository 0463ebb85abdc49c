// `run_page_script`: runs a script in the main browser's page. The AJAX proxy, the device
// identity and the batch-download window hand their page calls to it.
#pragma once

#include <string>

namespace zemlo::bridge {

class PageScriptRunner {
  public:
    virtual ~PageScriptRunner() = default;
    // Runs `script` in the main frame of the main browser; the result is discarded. Any
    // thread; a script given before the main browser exists is dropped.
    virtual void run_page_script(std::string script) = 0;
};

}  // namespace zemlo::bridge
