// The desktop's trash for the download manager: Qt's move to the freedesktop trash, as file
// managers do it. A file on the home folder's file system goes to $XDG_DATA_HOME/Trash (its
// data in files/, its record with Path and DeletionDate in info/); a file on another file
// system goes to that file system's own trash folder. Where none can be used the move fails
// and the file stays where it was.
//
// Thread: the user-interface thread.
#pragma once

#include "download/download_ui.h"

namespace zemlo {

class DesktopTrash final : public download::FileTrash {
  public:
    bool move_to_trash(const std::filesystem::path& file) override;
};

}  // namespace zemlo
