/*
 * Tries the desktop's file manager first and falls back to opening the folder, either at once or
 * when a negative answer arrives later.
 */
#include "app/file_manager_launcher.h"

#include <QString>

#include <filesystem>
#include <system_error>

#include "platform/desktop/file_manager.h"

namespace zemlo {

void FileManagerLauncher::show_in_folder(const std::string& file, const std::string& folder) {
    std::error_code ec;
    if (!file_manager_ || !std::filesystem::exists(std::filesystem::path(file), ec)) {
        fallback_.open_path(folder);
        return;
    }
    const QString uri = desktop::FileManager::file_uri(QString::fromStdString(file));
    // The launcher underneath outlives the file manager's answer: both live until the exit.
    download::DesktopLauncher* fallback = &fallback_;
    // The lambda holds its own copy of `folder`, because the caller's reference may be gone when
    // the answer comes.
    const bool asked = file_manager_->show_items({uri}, [fallback, folder](bool answered) {
        if (!answered) fallback->open_path(folder);
    });
    if (!asked) fallback_.open_path(folder);
}

}  // namespace zemlo
