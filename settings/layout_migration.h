// Moving a user's files from the layout of earlier installed versions, whose launcher copied
// the programs into $XDG_DATA_HOME/zemlo and ran them from there, so that folder held the
// programs, `installation` and `config` beside the list, the failure log and the identity
// file.
//
// In the user layout that folder is the state folder, so the list, the failure log and the
// identity file are already in place. What is left to do: the copied programs (and the
// launcher's `.NAME.new` temporaries) are removed, `config` (with the save path and every
// other setting in it) moves to the config folder unless a `config` is there already, and a
// magnet association whose program is the old copy is pointed at the installed program.
// Every step finds nothing to do once done, so calling it at every start moves things once.
//
// Thread safety: not for two threads at once; two processes may run it together (the move of
// `config` never replaces a file, and the association is rewritten under its lock).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/association_store.h"
#include "settings/file_locations.h"

namespace zemlo {

// The names the earlier launcher copied from the program folder.
inline constexpr const char* kPreviouslyCopiedFiles[] = {
    "Zemlo",        "linkward",      "player",       "libxldl.so",
    "zemlo-fetch",  "zemlo-service", "installation", "font.dat"};

struct LayoutMigration {
    // The copies, the temporaries and the lock file of the moved settings, taken away.
    std::vector<std::filesystem::path> removed;
    bool config_moved = false;
    // One sentence per step that failed; what failed is left as it was.
    std::vector<std::string> errors;
};

// Moves the files of `files` (a user layout; nothing is done for a portable one, nor when
// the state folder is the program folder) from the earlier layout; `association` is the
// user's magnet association.
LayoutMigration migrate_previous_layout(const FileLocations& files,
                                        os::AssociationStore& association);

}  // namespace zemlo
