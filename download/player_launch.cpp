/*
 * Turns a name, a location and a cookie into one hexadecimal request and hands it to a detached
 * player process. Each function builds on the one before it, so the launch can be put together
 * without starting anything.
 */
#include "download/player_launch.h"

#include <utility>

#include "platform/os/byte_encoding.h"
#include "platform/os/process_spawn.h"
#include "platform/os/run_directory.h"
#include "platform/os/text_codec.h"

namespace zemlo::download {

std::string player_argument(std::string_view name, std::string_view location,
                            std::string_view cookie) {
    std::string text;
    // The 4 is the length of the two "||" separators.
    text.reserve(name.size() + location.size() + cookie.size() + 4);
    text.append(name).append("||").append(location).append("||").append(cookie);
    // Conversion comes first, so the digits spell GB18030 bytes: "a", "b" and "c" give
    // 617C7C627C7C63.
    return os::bytes_to_hex(os::utf8_to_gb18030(text));
}

PlayerLaunch player_launch(const std::filesystem::path& run_directory, std::string_view name,
                           std::string_view location, std::string_view cookie) {
    return {run_directory / "player", {}, player_argument(name, location, cookie)};
}

bool play_from(const std::filesystem::path& run_directory, std::string_view name,
               std::string_view location, std::string_view cookie) {
    PlayerLaunch launch = player_launch(run_directory, name, location, cookie);
    return os::start_detached_with_input(launch.program, launch.args, std::move(launch.input));
}

void play(std::string_view name, std::string_view location, std::string_view cookie) {
    play_from(os::run_directory(), name, location, cookie);
}

}  // namespace zemlo::download
