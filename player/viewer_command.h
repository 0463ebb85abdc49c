// How the `player` program hands a play request to a viewer: mpv when it is installed, with
// the title, the volume and speed of the `play` section of `config` and the cookie as an HTTP
// header field; otherwise the desktop's default application through xdg-open.
#pragma once

#include <filesystem>
#include <optional>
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
// the cookie is sent as one "Cookie" header field (line breaks made spaces) only to http and https
// locations; the location follows "--"; a location that starts with "-" is passed as "./-...",
// so it can never be read as an option.
//
// Without mpv: `xdg_open` with the location, but only for an http or https URL or an existing
// local file (passed as its absolute path, so no part of a name is read as a URI scheme);
// anything else (another URI scheme, a missing file) gives nullopt, since the desktop would
// hand it to whatever program claims that scheme.
std::optional<ViewerCommand> viewer_command(const PlayRequest& request,
                                            const PlayPreferences& preferences,
                                            const std::filesystem::path& mpv,
                                            const std::filesystem::path& xdg_open);

// The message the program prints when viewer_command refuses a location.
inline constexpr std::string_view kRefusedLocationMessage =
    "player: without mpv only http(s) URLs and existing local files are opened";

// The first executable file named `name` in the ":"-separated folders of `search_path`; empty
// when there is none.
std::filesystem::path find_program(std::string_view name, std::string_view search_path);

}  // namespace zemlo::player
