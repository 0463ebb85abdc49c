// The main browser's page as the shell uses it: the browser host implements it.
#pragma once

#include <string>

namespace zemlo {

class MainPage {
  public:
    virtual ~MainPage() = default;
    // `run_page_script`: runs `script` in the main browser's page. Any thread.
    virtual void run_page_script(const std::string& script) = 0;
    // `open_magnet`: hands a command line holding a magnet link to the page, which keeps it
    // until it is ready. User-interface thread.
    virtual void open_magnet(const std::string& command_line) = 0;
};

}  // namespace zemlo
