// The browser's part of start-up and exit, as the application calls it: the engine's
// initialisation, the two browsers in their order (popup first, main last), magnet links for
// the page and the main browser's close at exit.
//
// Thread: UI thread only.
#pragma once

#include <string>

namespace zemlo {

class MainWindow;
class PopupWindow;

class BrowserStartup {
  public:
    virtual ~BrowserStartup() = default;
    // Initialises the browser engine with its global settings (after the installation's
    // settings and the user agent are known).
    virtual void init_engine() = 0;
    // Creates the popup browser in the popup window: the first browser of the process.
    virtual void create_popup_browser(PopupWindow& popup) = 0;
    // Creates the main browser in the main window's browser area on the service base URL:
    // the second browser, the last step of start-up.
    virtual void create_main_browser(MainWindow& window) = 0;
    // `open_magnet`: a text holding a magnet link, for the page.
    virtual void open_magnet(const std::string& text) = 0;
    // Asks the main browser to close (not forced).
    virtual void close_main_browser() = 0;
};

}  // namespace zemlo
