// The settings file `config` (where FileLocations puts it, shared with `linkward` and with a second
// instance of Zemlo) and the process-wide settings record loaded from it.
//
// Thread: the record belongs to the UI thread. read_setting and write_setting may be called
// from any thread; each is one atomic access to the file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/ini_file.h"
#include "settings/file_locations.h"

namespace zemlo {

struct PlaySettings {
    int volume = 0;
    int front = 0;
    bool normalize = false;
    bool hard_decode = false;
    std::string speed;
    bool showed_desp = false;
    int window_w = 0;
    int window_h = 0;
    std::string video_ratio;
};

struct SystemSettings {
    bool show_float = false;
    int float_x = 0;
    int float_y = 0;
    bool is_union_magnet = false;
    bool alerted_union_magnet = false;
    // `desktop_notify`: completed and failed downloads are told through the desktop's
    // notifications while the main window is not in front. Written on its own when changed.
    bool desktop_notify = false;
};

struct DownSettings {
    std::string save_path;
    int max_down_num = 0;
    int retry_num = 0;
    int down_xc_num = 0;
    std::string engine;
    // `speed_limit`: KiB/s for all downloads together, 0 for none (never below 0). Written
    // on its own when changed.
    int speed_limit = 0;
};

// Starts empty (numbers 0, texts empty, flags false) and is filled by load_settings.
struct Settings {
    PlaySettings play;
    SystemSettings system;
    DownSettings down;
};

// An integer setting: blanks skipped, an optional sign, then the leading decimal digits;
// no digits read as 0; values beyond the int range are clamped.
int parse_setting_int(std::string_view text);
// A flag setting is true exactly when the text is "1".
inline bool parse_setting_flag(std::string_view text) { return text == "1"; }

// What loading needs from the rest of the program.
struct SettingsLoadHooks {
    // Receives max_down_num, for the task table's running limit.
    std::function<void(int)> set_max_running;
    // Asks `linkward` for the association state and waits until it has written
    // system/is_union_magnet.
    std::function<void()> query_association;
};

class SettingsStore {
  public:
    // The settings file and the default download folder of `files`.
    explicit SettingsStore(const FileLocations& files);

    std::string read_setting(std::string_view section, std::string_view key,
                            std::string_view fallback) const;
    // Failures are ignored: the file is then unchanged.
    void write_setting(std::string_view section, std::string_view key, std::string_view value);

    // Fills the record from the file with the defaults; writes nothing back. Creates the
    // download folder when it does not exist.
    void load_settings(const SettingsLoadHooks& hooks);

    // Writes the fourteen keys the program owns from the record, in one atomic change.
    void save_all_settings();

    Settings& record() { return record_; }
    const Settings& record() const { return record_; }
    os::IniFile& file() { return file_; }
    std::string default_save_path() const;

  private:
    os::IniFile file_;
    std::string default_save_path_;
    Settings record_;
};

}  // namespace zemlo
