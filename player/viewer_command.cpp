/*
 * Builds the command that plays a request. viewer_command has playable_location check the location
 * first, then adds title, volume and speed as mpv arguments and puts the cookie in
 * private_options; the program writes that text to a file and names it through with_options_file.
 * The preferences are limited only when the command is built. find_program supplies the viewer
 * paths, an empty one meaning not installed.
 */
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
    // from_chars alone would also take a minus sign, an exponent, "inf" or "nan".
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return false;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For "1.2.3" from_chars reads 1.2 and stops at the second dot, so `end` falls short and the
    // text is refused.
    return error == std::errc() && end == text.data() + text.size() && value >= 0.01 &&
           value <= 100;
}

// An mpv options-file line setting `option` to exactly `value`: the fixed-length quoting
// "%<bytes>%" takes the value as it is, whatever characters it holds ("#", quotes, blanks).
std::string option_line(std::string_view option, std::string_view value) {
    // "Cookie: a=1" is 11 bytes, so its line reads http-header-fields-append=%11%Cookie: a=1, the
    // count being of bytes, not characters.
    return std::string(option) + "=%" + std::to_string(value.size()) + "%" + std::string(value) +
           "\n";
}

}  // namespace

PlayPreferences read_play_preferences(const std::filesystem::path& config) {
    os::IniFile file(config);
    PlayPreferences p;
    p.volume = parse_setting_int(file.read("play", "volume", "80"));
    p.speed = file.read("play", "speed", "1");
    return p;
}

std::optional<std::string> playable_location(const std::string& location) {
    if (is_web_location(location)) return location;
    std::error_code ec;
    const std::filesystem::path file(location);
    // is_regular_file follows symbolic links, so a link to a regular file passes. With `ec` a
    // failed lookup gives false and does not throw.
    if (location.empty() || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return std::nullopt;
    return absolute.string();
}

std::optional<ViewerCommand> viewer_command(const PlayRequest& request,
                                            const PlayPreferences& preferences,
                                            const std::filesystem::path& mpv,
                                            const std::filesystem::path& xdg_open) {
    const std::optional<std::string> location = playable_location(request.location);
    if (!location) return std::nullopt;
    if (mpv.empty()) return ViewerCommand{xdg_open, {*location}, {}};
    ViewerCommand c{mpv, {}, {}};
    // The name shares one argument with its option, so a name starting with "-" cannot become an
    // option itself.
    if (!request.name.empty()) c.args.push_back("--force-media-title=" + request.name);
    c.args.push_back("--volume=" + std::to_string(std::clamp(preferences.volume, 0, 100)));
    if (is_speed(preferences.speed)) c.args.push_back("--speed=" + preferences.speed);
    std::string cookie = os::one_line(request.cookie);
    std::replace(cookie.begin(), cookie.end(), '\0', ' ');
    // A local file gets no cookie.
    if (is_web_location(*location) && !cookie.empty()) {
        // "-append" adds one item: a comma in the cookie does not split it.
        c.private_options = option_line("http-header-fields-append", "Cookie: " + cookie);
    }
    c.args.push_back("--");
    c.args.push_back(*location);
    return c;
}

std::vector<std::string> with_options_file(std::vector<std::string> args,
                                           const std::filesystem::path& options_file) {
    // The option has to stand before the "--" that viewer_command adds, since mpv takes what
    // follows that as files to play.
    args.insert(args.begin(), "--include=" + options_file.string());
    return args;
}

std::filesystem::path find_program(std::string_view name, std::string_view search_path) {
    while (true) {
        std::size_t colon = search_path.find(':');
        // Without a colon, npos makes substr take the whole rest. An empty entry, as in "/a::/b",
        // is skipped and not read as the current folder.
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
