#include "player/viewer_command.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "settings/settings_store.h"
#include "platform/os/ascii_text.h"
#include "platform/os/ini_file.h"

namespace zemlo::player {
namespace {

bool is_web_location(std::string_view location) {
    return os::starts_with_caseless(location, "http://") ||
           os::starts_with_caseless(location, "https://");
}

// A playback speed mpv accepts: a plain decimal number from 0.01 to 100.
bool is_speed(const std::string& text) {
    if (text.empty() || text.size() > 16) return false;
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return false;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0.01 &&
           value <= 100;
}

std::string safe_location(const std::string& location) {
    return location.starts_with('-') ? "./" + location : location;
}

}  // namespace

PlayPreferences read_play_preferences(const std::filesystem::path& config) {
    os::IniFile file(config);
    PlayPreferences p;
    p.volume = parse_setting_int(file.read("play", "volume", "80"));
    p.speed = file.read("play", "speed", "1");
    return p;
}

std::optional<ViewerCommand> viewer_command(const PlayRequest& request,
                                            const PlayPreferences& preferences,
                                            const std::filesystem::path& mpv,
                                            const std::filesystem::path& xdg_open) {
    if (mpv.empty()) {
        if (is_web_location(request.location)) return ViewerCommand{xdg_open, {request.location}};
        std::error_code ec;
        const std::filesystem::path file(request.location);
        if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
        const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
        if (ec) return std::nullopt;
        return ViewerCommand{xdg_open, {absolute.string()}};
    }
    ViewerCommand c{mpv, {}};
    if (!request.name.empty()) c.args.push_back("--force-media-title=" + request.name);
    c.args.push_back("--volume=" + std::to_string(std::clamp(preferences.volume, 0, 100)));
    if (is_speed(preferences.speed)) c.args.push_back("--speed=" + preferences.speed);
    std::string cookie = os::one_line(request.cookie);
    if (is_web_location(request.location) && !cookie.empty()) {
        // "-append" adds one item: a comma in the cookie does not split it.
        c.args.push_back("--http-header-fields-append=Cookie: " + cookie);
    }
    c.args.push_back("--");
    c.args.push_back(safe_location(request.location));
    return c;
}

std::filesystem::path find_program(std::string_view name, std::string_view search_path) {
    while (true) {
        std::size_t colon = search_path.find(':');
        std::string_view folder = search_path.substr(0, colon);
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) return {};
        search_path.remove_prefix(colon + 1);
    }
}

}  // namespace zemlo::player
