// The list commands' launcher on this desktop: files and folders open through `xdg-open` (found
// in PATH) with the path as its one argument, media through the player of the run directory;
// both started directly with an argument vector, never through a shell, and not waited for.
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
    void play(const std::string& name, const std::string& location,
              const std::string& cookie) override;

  private:
    std::filesystem::path run_directory_;
};

}  // namespace zemlo::download
