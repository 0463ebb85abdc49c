// The user's folders by the freedesktop conventions: the base folders of the XDG
// base-directory rules and the user's download folder of `user-dirs.dirs`.
//
// A base-folder variable that is unset, empty or relative is ignored and its default under
// the home folder is used, as the rules say. The home folder is $HOME, else the account's
// home folder from the password database.
//
// Thread safety: every call is independent.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace zemlo::os {

struct XdgBaseFolders {
    std::filesystem::path home;
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else $HOME/.config
    std::filesystem::path data_home;    // $XDG_DATA_HOME, else $HOME/.local/share
    std::filesystem::path cache_home;   // $XDG_CACHE_HOME, else $HOME/.cache
};

// Reads one environment variable: its value, or nullptr when it is unset.
using EnvironmentReader = std::function<const char*(const char*)>;

// The base folders for the variables `read` gives.
XdgBaseFolders xdg_base_folders(const EnvironmentReader& read);
// The base folders of this process's environment.
XdgBaseFolders xdg_base_folders_from_environment();

// XDG_DOWNLOAD_DIR as `user-dirs.dirs` (a shell-style list of assignments) sets it: the last
// assignment wins; the value may be quoted (a backslash keeps the next character) and is
// either "$HOME" followed by "/..." or an absolute path. nullopt when it is not set or has
// another form.
std::optional<std::filesystem::path> user_dirs_download_folder(std::string_view user_dirs,
                                                               const std::filesystem::path& home);

// The user's download folder: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Downloads.
std::filesystem::path download_folder(const XdgBaseFolders& folders);

}  // namespace zemlo::os
