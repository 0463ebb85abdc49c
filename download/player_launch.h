// Playback through the outside program `player` in the run directory: it is started without a
// shell and without waiting for it, and reads what to play (the hexadecimal play request,
// which carries the cookie) from its standard input, a pipe: never from its command line,
// which every local user can read in /proc while it runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::download {

// The cookie sent with a local file played from the transfer list.
inline constexpr std::string_view kLocalFileCookie = "FTN5K=1";

// name + "||" + location + "||" + cookie, converted to GB18030
// becomes "?"), written as upper-case hexadecimal, two digits per byte, high digit first.
std::string player_argument(std::string_view name, std::string_view location,
                            std::string_view cookie);

struct PlayerLaunch {
    std::filesystem::path program;  // run directory + "/player"
    std::vector<std::string> args;  // none: the request goes on the standard input
    std::string input;              // the hexadecimal play request
};

// What `play` starts, for the player in `run_directory`.
PlayerLaunch player_launch(const std::filesystem::path& run_directory, std::string_view name,
                           std::string_view location, std::string_view cookie);

// Starts the player of `run_directory`, hands it the request on its standard input and
// returns at once; false when it could not be started (the process is reaped in the
// background when it ends).
bool play_from(const std::filesystem::path& run_directory, std::string_view name,
               std::string_view location, std::string_view cookie);

// Starts `player` from RunDirectory, as play_from. The caller does not learn whether it started: a
// missing player changes nothing.
void play(std::string_view name, std::string_view location, std::string_view cookie);

}  // namespace zemlo::download
