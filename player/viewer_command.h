// How the `player` program hands a play request to a viewer: mpv when it is installed, with
// the title, the volume and speed of the `play` section of `config` and the cookie as an HTTP
// header field; otherwise the desktop's default application through xdg-open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "player/player_argument.h"

namespace zemlo::player {

// The values of section `play` the viewer uses.
struct PlayPreferences {
    int volume = 80;          // `volume`, default "80"
    std::string speed = "1";  // `speed`, default "1"
};

// Reads `volume` and `speed` from section `play` of the settings file.
PlayPreferences read_play_preferences(const std::filesystem::path& config);

struct ViewerCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // without argv[0]
    bool operator==(const ViewerCommand&) const = default;
};

// The command for `request`. With `mpv` (empty when not installed): the title is the name;
// the volume is held to 0 .. 100; the speed is passed when it is a number from 0.01 to 100;
// the cookie is sent as one "Cookie" header field (line breaks removed) only to http and https
// locations; the location follows "--". Without mpv: `xdg_open` with the location. A location
// that starts with "-" is passed as "./-...", so it can never be read as an option.
ViewerCommand viewer_command(const PlayRequest& request, const PlayPreferences& preferences,
                             const std::filesystem::path& mpv,
                             const std::filesystem::path& xdg_open);

// The first executable file named `name` in the ":"-separated folders of `search_path`; empty
// when there is none.
std::filesystem::path find_program(std::string_view name, std::string_view search_path);

}  // namespace zemlo::player
