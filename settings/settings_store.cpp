/*
 * Keeps one in-memory record of the settings and moves values between it and the INI file.
 * read_setting and write_setting go straight to the file and leave the record alone, so whoever
 * changes a setting through write_setting must also update its field. load_settings fills the
 * record key by key through read_setting and the two parsers, calling the hooks on the way;
 * save_all_settings turns record fields back into text and hands them over in a single write.
 * Loading has to come before saving.
 */
#include "settings/settings_store.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "platform/os/ascii_text.h"

namespace zemlo {

// The text is read as a 64-bit number first, so a value too big for an int can still be compared
// and clamped before the cast: "3000000000" gives 2147483647.
int parse_setting_int(std::string_view text) {
    const std::int64_t value = os::leading_integer(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

SettingsStore::SettingsStore(const FileLocations& files)
    : file_(files.config), default_save_path_(files.default_save_path) {}

std::string SettingsStore::default_save_path() const { return default_save_path_; }

std::string SettingsStore::read_setting(std::string_view section, std::string_view key,
                                       std::string_view fallback) const {
    return file_.read(section, key, fallback);
}

void SettingsStore::write_setting(std::string_view section, std::string_view key,
                                 std::string_view value) {
    file_.write(section, key, value);
}

void SettingsStore::load_settings(const SettingsLoadHooks& hooks) {
    // Defaults are passed as text, so a stored value and a default go through the same parser.
    auto integer = [this](std::string_view section, std::string_view key, std::string_view def) {
        return parse_setting_int(read_setting(section, key, def));
    };
    auto flag = [this](std::string_view section, std::string_view key, std::string_view def) {
        return parse_setting_flag(read_setting(section, key, def));
    };
    DownSettings& down = record_.down;
    SystemSettings& sys = record_.system;
    PlaySettings& play = record_.play;

    down.save_path = read_setting("down", "save_path", default_save_path());
    std::error_code ec;
    std::filesystem::path folder(down.save_path);
    // Passing `ec` keeps both filesystem calls from throwing. An empty path is skipped, and a path
    // that cannot be examined counts as no folder, so creation is still tried.
    if (!down.save_path.empty() && !std::filesystem::is_directory(folder, ec)) {
        // A folder that cannot be created stays in the record; downloads meet the failure.
        std::filesystem::create_directories(folder, ec);
    }

    down.max_down_num = integer("down", "max_down_num", "5");
    down.retry_num = integer("down", "retry_num", "1");
    down.down_xc_num = integer("down", "down_xc_num", "5");
    // Calling an empty std::function throws, so each hook is tested first and may be left unset.
    // The limit is passed on just as it was read, without a range check.
    if (hooks.set_max_running) hooks.set_max_running(down.max_down_num);
    down.engine = read_setting("down", "engine", "xl");
    // A negative number in the file becomes 0, which means no limit: "-5" is loaded as 0.
    down.speed_limit = std::max(0, integer("down", "speed_limit", "0"));

    play.volume = integer("play", "volume", "80");

    sys.show_float = flag("system", "show_float", "1");
    sys.float_x = integer("system", "float_x", "100");
    sys.float_y = integer("system", "float_y", "100");
    // This must run before the next line: the hook returns once system/is_union_magnet has been
    // written, and reading the key earlier would load the previous state.
    if (hooks.query_association) hooks.query_association();
    sys.is_union_magnet = flag("system", "is_union_magnet", "0");
    sys.alerted_union_magnet = flag("system", "alerted_union_magnet", "1");
    sys.desktop_notify = flag("system", "desktop_notify", "1");

    play.front = integer("play", "front", "1");
    play.normalize = flag("play", "normalize", "0");
    play.hard_decode = flag("play", "hard_decode", "0");
    play.speed = read_setting("play", "speed", "1");
    play.showed_desp = flag("play", "showed_desp", "0");
    play.window_w = integer("play", "window_w", "900");
    play.window_h = integer("play", "window_h", "500");
    play.video_ratio = read_setting("play", "video_ratio", "native");
}

// Before load_settings has run, the record holds zeros and empty texts, and this would write them
// over the user's values. Settings missing from the list, such as save_path, volume and the window
// size, are not stored here and need write_setting.
void SettingsStore::save_all_settings() {
    const SystemSettings& sys = record_.system;
    const DownSettings& down = record_.down;
    const PlaySettings& play = record_.play;
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    // The entries below pick these texts by index, so a value inserted in the middle shifts the
    // later ones onto wrong keys unless their indexes move too. values[5], for example, must stay
    // max_down_num.
    const std::string values[] = {
        std::to_string(sys.float_x),
        std::to_string(sys.float_y),
        flag(sys.show_float),
        flag(sys.is_union_magnet),
        flag(sys.alerted_union_magnet),
        std::to_string(down.max_down_num),
        std::to_string(down.retry_num),
        std::to_string(down.down_xc_num),
        down.engine,
        std::to_string(play.front),
        flag(play.normalize),
        flag(play.hard_decode),
        play.speed,
        flag(play.showed_desp),
    };
    const os::IniEntry entries[] = {
        {"system", "float_x", values[0]},
        {"system", "float_y", values[1]},
        {"system", "show_float", values[2]},
        {"system", "is_union_magnet", values[3]},
        {"system", "alerted_union_magnet", values[4]},
        {"down", "max_down_num", values[5]},
        {"down", "retry_num", values[6]},
        {"down", "down_xc_num", values[7]},
        {"down", "engine", values[8]},
        {"play", "front", values[9]},
        {"play", "normalize", values[10]},
        {"play", "hard_decode", values[11]},
        {"play", "speed", values[12]},
        {"play", "showed_desp", values[13]},
    };
    file_.write_all(entries);
}

}  // namespace zemlo
