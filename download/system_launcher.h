// The list commands' launcher on this desktop: files and folders open through `xdg-open` (found
// in PATH) with the path as its one argument, media through the player of the run directory;
// both started directly with an argument vector, never through a shell, and not waited for.
// Showing a file in its folder opens the folder; the user interface layers the desktop's file
// manager on top of this.
#pragma once

#include <filesystem>
#include <string>

#include "download/list_commands.h"

namespace zemlo::download {

class SystemLauncher final : public DesktopLauncher {
  public:
    explicit SystemLauncher(std::filesystem::path run_directory)
        : run_directory_(std::move(run_directory)) {}

    void open_path(const std::string& path) override;
    // Opens the folder: without the desktop's file manager no file can be selected.
    void show_in_folder(const std::string& file, const std::string& folder) override;
    void play(const std::string& name, const std::string& location,
              const std::string& cookie) override;

  private:
    std::filesystem::path run_directory_;
};

}  // namespace zemlo::download
