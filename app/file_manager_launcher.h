// The list commands' launcher with the desktop's file manager in front: "文件夹" shows the
// task's file selected in its folder (FileManager1.ShowItems with the file's URI). Where no
// file manager answers (none on the bus, an error reply, no answer in time) or the file does
// not exist (yet), the folder is opened as before, with `xdg-open`. Opening files and playing
// go to the launcher underneath unchanged.
//
// Thread: the user-interface thread (the answer of the file manager arrives there).
#pragma once

#include <string>

#include "download/list_commands.h"

namespace zemlo {

namespace desktop {
class FileManager;
}

class FileManagerLauncher final : public download::DesktopLauncher {
  public:
    // `file_manager` may be null (no session bus): every folder then opens as before.
    FileManagerLauncher(download::DesktopLauncher& fallback, desktop::FileManager* file_manager)
        : fallback_(fallback), file_manager_(file_manager) {}

    void open_path(const std::string& path) override { fallback_.open_path(path); }
    void show_in_folder(const std::string& file, const std::string& folder) override;
    void play(const std::string& name, const std::string& location,
              const std::string& cookie) override {
        fallback_.play(name, location, cookie);
    }

  private:
    download::DesktopLauncher& fallback_;
    desktop::FileManager* file_manager_;
};

}  // namespace zemlo
