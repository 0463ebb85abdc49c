#include "download/system_launcher.h"

#include "download/player_launch.h"
#include "platform/os/process_spawn.h"
#include "platform/os/program_search.h"

namespace zemlo::download {

void SystemLauncher::open_path(const std::string& path) {
    // Looked up each time: the desktop's tools may be installed while the program runs.
    const auto opener = os::find_program("xdg-open");
    if (!opener) return;
    // A relative path that looks like an option is passed as a path.
    os::start_detached(*opener, {path.starts_with('-') ? "./" + path : path});
}

void SystemLauncher::show_in_folder(const std::string&, const std::string& folder) {
    open_path(folder);
}

void SystemLauncher::play(const std::string& name, const std::string& location,
                          const std::string& cookie) {
    play_from(run_directory_, name, location, cookie);
}

}  // namespace zemlo::download
