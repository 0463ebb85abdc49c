// Where Zemlo's files live. The one place that turns the program folder and the user's
// folders into the paths of the settings file, the task list, the failure log, the identity
// file, the single-instance lock, the browser's data and cache and the default download
// folder; every subsystem asks it instead of joining names to the program folder.
//
// Two layouts, chosen by the `installation` file beside the program (`[paths] layout=user`):
// - portable (no such key, or `portable`): everything in the program folder, as in a build
//   tree, the demo, the tests and an unpacked folder;
// - user (the installed package): the program folder is read-only; `config` is in
//   $XDG_CONFIG_HOME/zemlo, the list, the failure log, the identity file, the lock and the
//   browser's persistent data in $XDG_DATA_HOME/zemlo, the browser cache in
//   $XDG_CACHE_HOME/zemlo, and downloads go to the user's download folder by default.
//
// Thread safety: a FileLocations is a value; every call is independent.
#pragma once

#include <filesystem>
#include <string>

#include "platform/os/xdg_folders.h"

namespace zemlo {

enum class FileLayout { kPortable, kUser };

// The layout the `installation` file at `path` names; portable when it is missing or names
// none (ASCII case is ignored in the value).
FileLayout read_file_layout(const std::filesystem::path& installation_file);

struct FileLocations {
    FileLayout layout = FileLayout::kPortable;
    std::filesystem::path program_folder;  // the programs, `installation`, assets
    std::filesystem::path installation;    // the installation settings
    std::filesystem::path config_folder;   // the folder of `config`
    std::filesystem::path config;          // the user's settings
    std::filesystem::path state_folder;    // list, log, identity, lock, browser data
    std::filesystem::path task_list;       // down_list.dat
    std::filesystem::path failure_log;     // down_err.dat
    std::filesystem::path identity_file;   // download.dll
    std::filesystem::path browser_data;    // the browser's persistent data
    std::filesystem::path browser_cache;   // the browser's cache
    // The download folder when the settings name none, ending in "/".
    std::string default_save_path;

    // Everything in `program_folder`.
    static FileLocations portable(const std::filesystem::path& program_folder);
    // The installed layout for the user whose folders are `user` and whose download folder
    // is `downloads`.
    static FileLocations user(const std::filesystem::path& program_folder,
                              const os::XdgBaseFolders& user,
                              const std::filesystem::path& downloads);
    // The layout of `program_folder`'s `installation`, with this process's environment.
    static FileLocations for_program(const std::filesystem::path& program_folder);

    // Creates the folders Zemlo keeps its state in (config, state, cache) when missing, each
    // 0700 narrowed by the umask. False (errno set) when one cannot be created.
    bool make_state_folders() const;
};

}  // namespace zemlo
