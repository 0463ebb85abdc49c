// What the download manager needs from the user interface. The Qt layer implements these;
// tests use fakes (a recording page, a manual timer, a recording toaster).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace zemlo::download {

// The transfer-list page. Called on the user-interface thread only.
class TransferPage {
  public:
    virtual ~TransferPage() = default;
    // Runs a script (one of the page calls of page_scripts.h) in the transfer-list view.
    virtual void run_script(std::string_view script) = 0;
};

// The timed notice strip of the main window. May be called from any thread; the
// implementation moves the notice to the user-interface thread.
class Toaster {
  public:
    static constexpr int kDefaultSeconds = 4;
    virtual ~Toaster() = default;
    virtual void show_toast(std::string_view text, bool failure, int seconds) = 0;
};

// A repeating timer on the user-interface thread (the download window's timer).
class UiTimer {
  public:
    virtual ~UiTimer() = default;
    // Calls `tick` on the user-interface thread every `period` until stop().
    virtual void start(std::chrono::milliseconds period, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

// A yes/no question to the user (a message box with the caption "信息："). User-interface
// thread only; returns true for yes.
class YesNoQuestion {
  public:
    virtual ~YesNoQuestion() = default;
    virtual bool ask(std::string_view text) = 0;
};

// The desktop's trash (the freedesktop trash, as file managers use it): where a deleted task's
// finished file goes, so a delete can be undone. User-interface thread.
class FileTrash {
  public:
    virtual ~FileTrash() = default;
    // Moves `file` into the trash of its file system, with the record of where it was and
    // when it was deleted. False when no trash can take it (its file system has none that
    // can be used, the move failed): the file is then where it was.
    virtual bool move_to_trash(const std::filesystem::path& file) = 0;
};

}  // namespace zemlo::download
