// How the `player` program hands a play request to a viewer: mpv when it is installed, with
// the title, the volume and speed of the `play` section of `config` and the cookie as an HTTP
// header field; otherwise the desktop's default application through xdg-open.
//
// Whichever viewer plays, it gets only an http(s) URL or an existing regular file, and never
// as an option. The cookie never appears on a command line (other local users read those in
// /proc): it reaches mpv through an options file only the user can read.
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
    // mpv options for an options file that only the user can read ("" for none): the program
    // writes them to a file of mode 0600 and passes it with --include=<file>.
    std::string private_options;
    bool operator==(const ViewerCommand&) const = default;
};

// What a viewer may be given for `location`: an http or https URL as written (the scheme in
// any case), or the absolute path of an existing regular file (so it starts with "/": no
// part of it is read as an option or a URI scheme). nullopt for anything else: another URI
// scheme (file:, av:, fd:, smb:, edl:...), which a viewer would hand to a device, a
// descriptor or the network, a missing file, a folder, a special file.
std::optional<std::string> playable_location(const std::string& location);

// The command for `request`; nullopt when playable_location refuses the location. With `mpv`
// (empty when not installed): the title is the name; the volume is held to 0 .. 100; the
// speed is passed when it is a number from 0.01 to 100; for an http or https location the
// cookie goes into private_options as one "Cookie" header field (line breaks made blanks);
// the location follows "--". Without mpv: `xdg_open` with the location.
std::optional<ViewerCommand> viewer_command(const PlayRequest& request,
                                            const PlayPreferences& preferences,
                                            const std::filesystem::path& mpv,
                                            const std::filesystem::path& xdg_open);

// `args` with "--include=<options_file>" as the first option.
std::vector<std::string> with_options_file(std::vector<std::string> args,
                                           const std::filesystem::path& options_file);

// The message the program prints when viewer_command refuses a location.
inline constexpr std::string_view kRefusedLocationMessage =
    "player: only http(s) URLs and existing local files are opened";

// The first executable file named `name` in the ":"-separated folders of `search_path`; empty
// when there is none.
std::filesystem::path find_program(std::string_view name, std::string_view search_path);

}  // namespace zemlo::player
