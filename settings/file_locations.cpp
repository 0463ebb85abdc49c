/*
 * Turns the program folder into a complete set of paths. for_program reads the layout and hands
 * over to portable or user, which fill in the folders and finish with name_state_files to derive
 * the file paths. make_state_folders is a separate step, to be run before anything is written into
 * folders that may not exist yet.
 */
#include "settings/file_locations.h"

#include "platform/os/ascii_text.h"
#include "platform/os/ini_file.h"
#include "platform/os/state_file.h"

namespace zemlo {
namespace {

constexpr const char* kFolderName = "zemlo";

// Needs the program, config and state folders already set: with an empty state_folder, task_list
// would be the relative path "down_list.dat".
void name_state_files(FileLocations& at) {
    at.installation = at.program_folder / "installation";
    at.config = at.config_folder / "config";
    at.task_list = at.state_folder / "down_list.dat";
    at.failure_log = at.state_folder / "down_err.dat";
    at.identity_file = at.state_folder / "download.dll";
}

}  // namespace

FileLayout read_file_layout(const std::filesystem::path& installation_file) {
    const os::IniFile file(installation_file, os::Links::kFollow);  // an installer may link it
    // Any value but "user" selects portable, so a misspelt layout does not fail.
    return os::equals_caseless(file.read("paths", "layout", ""), "user") ? FileLayout::kUser
                                                                         : FileLayout::kPortable;
}

FileLocations FileLocations::portable(const std::filesystem::path& program_folder) {
    FileLocations at;
    at.layout = FileLayout::kPortable;
    at.program_folder = program_folder;
    at.config_folder = program_folder;
    at.state_folder = program_folder;
    at.browser_data = program_folder / "webdata";
    at.browser_cache = program_folder / "cache";
    at.default_save_path = program_folder.string() + "/下载/";
    name_state_files(at);
    return at;
}

FileLocations FileLocations::user(const std::filesystem::path& program_folder,
                                  const os::XdgBaseFolders& user,
                                  const std::filesystem::path& downloads) {
    FileLocations at;
    at.layout = FileLayout::kUser;
    at.program_folder = program_folder;
    at.config_folder = user.config_home / kFolderName;
    at.state_folder = user.data_home / kFolderName;
    at.browser_data = at.state_folder / "webdata";
    at.browser_cache = user.cache_home / kFolderName;
    std::string save = downloads.string();
    // "/home/u/Downloads" gains a slash, while "/" stays as it is.
    if (!save.ends_with('/')) save += '/';
    at.default_save_path = std::move(save);
    name_state_files(at);
    return at;
}

FileLocations FileLocations::for_program(const std::filesystem::path& program_folder) {
    // Must be the same name that name_state_files gives `installation`.
    if (read_file_layout(program_folder / "installation") == FileLayout::kPortable) {
        return portable(program_folder);
    }
    const os::XdgBaseFolders folders = os::xdg_base_folders_from_environment();
    return user(program_folder, folders, os::download_folder(folders));
}

bool FileLocations::make_state_folders() const {
    // Stops at the first failure, leaving later folders untried; browser_data is not created here.
    return os::make_private_folders(config_folder) && os::make_private_folders(state_folder) &&
           os::make_private_folders(browser_cache);
}

}  // namespace zemlo
