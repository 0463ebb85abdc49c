// The media player program: `player <hex>` decodes its one argument and opens the location
// with mpv when installed, otherwise with xdg-open, and exits with the viewer's status.
// Exit status 2: the argument is missing or malformed, or (without mpv) the location is
// neither an http(s) URL nor an existing local file; 1: no viewer could be started.
#include <cstdlib>
#include <iostream>
#include <variant>

#include "platform/os/process_spawn.h"
#include "platform/os/run_directory.h"
#include "player/player_argument.h"
#include "player/viewer_command.h"

int main(int argc, char** argv) {
    using namespace zemlo;
    if (argc != 2) {
        std::cerr << "player: expects one argument, the hexadecimal play request\n";
        return 2;
    }
    auto decoded = player::decode_player_argument(argv[1]);
    if (const auto* error = std::get_if<player::ArgumentError>(&decoded)) {
        std::cerr << player::describe(*error) << "\n";
        return 2;
    }
    const auto& request = std::get<player::PlayRequest>(decoded);
    player::PlayPreferences preferences =
        player::read_play_preferences(os::run_directory() / "config");
    const char* path = std::getenv("PATH");
    std::string_view search_path = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::filesystem::path mpv = player::find_program("mpv", search_path);
    std::filesystem::path xdg_open = player::find_program("xdg-open", search_path);
    if (mpv.empty() && xdg_open.empty()) {
        std::cerr << "player: neither mpv nor xdg-open is installed\n";
        return 1;
    }
    const std::optional<player::ViewerCommand> command =
        player::viewer_command(request, preferences, mpv, xdg_open);
    if (!command) {
        std::cerr << player::kRefusedLocationMessage << "\n";
        return 2;
    }
    std::optional<pid_t> pid = os::start_program(command->program, command->args);
    if (!pid) {
        std::cerr << "player: could not start " << command->program.string() << "\n";
        return 1;
    }
    int status = os::wait_for_exit(*pid);
    return status < 0 ? 1 : status;
}
