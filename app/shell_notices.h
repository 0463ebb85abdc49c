// What the rest of the program may ask of the shell's windows from any thread: a toast and
// bringing the main window to the front. The Qt layer implements it and carries each call to
// the user-interface thread; the core's own UI interfaces are implemented on top of it.
#pragma once

#include <string_view>

namespace zemlo {

class ShellNotices {
  public:
    static constexpr int kDefaultToastSeconds = 4;

    virtual ~ShellNotices() = default;

    // `show_toast`: `text` in UTF-8; red when `failure`, blue otherwise; visible for about
    // `seconds` − 1 seconds. Any thread.
    virtual void show_toast(std::string_view text, bool failure, int seconds) = 0;

    // `bring_to_front`: shows, restores and activates the main window. Any thread.
    virtual void bring_to_front() = 0;
};

}  // namespace zemlo
