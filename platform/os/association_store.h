// The freedesktop association of `magnet:` links with Zemlo: the desktop entry
// `zemlo-magnet.desktop` under $XDG_DATA_HOME/applications, made the default handler of
// x-scheme-handler/magnet in $XDG_CONFIG_HOME/mimeapps.list.
//
// The program path in the entry's Exec key is what the association points at: "set" writes
// it, "blank" empties it (and marks the entry hidden, so openers that honour the mark fall
// back to the next handler) without deleting anything, and associated_program reads it back
// for the byte-for-byte comparison. Every write is atomic and serialised with other writers
// of the same file through an advisory lock; a file that exists but cannot be read is never
// overwritten, and every entry of mimeapps.list other than our default is kept as it was.
//
// Thread safety: every call is independent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zemlo::os {

inline constexpr std::string_view kMagnetEntryName = "zemlo-magnet.desktop";
inline constexpr std::string_view kMagnetMimeType = "x-scheme-handler/magnet";

// The two base directories the association lives under.
struct XdgDirs {
    std::filesystem::path data_home;    // $XDG_DATA_HOME, else $HOME/.local/share
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else $HOME/.config

    // From the environment; an unset, empty or relative variable gives the default under
    // $HOME (the account's home folder when HOME is unset too).
    static XdgDirs from_environment();
};

// The outcome of a write: `error` names the file and the reason when `ok` is false.
struct StoreResult {
    bool ok = true;
    std::string error;
};

class AssociationStore {
  public:
    explicit AssociationStore(XdgDirs dirs) : dirs_(std::move(dirs)) {}

    std::filesystem::path entry_path() const;
    std::filesystem::path mimeapps_path() const;

    // Writes the entry with `program` as the program (quoted by the Exec rules, then "%u")
    // and makes it the default handler, first in the list, keeping any other handlers of
    // the list after it.
    StoreResult set(const std::filesystem::path& program);

    // Writes the entry with an empty program path and the hidden mark; mimeapps.list is left
    // as it is.
    StoreResult blank();

    // The program the association points at: the first argument of the entry's Exec, when
    // the entry is the default handler in mimeapps.list and not hidden; "" otherwise (also
    // when a file cannot be read).
    std::string associated_program() const;

  private:
    StoreResult write_entry(const std::string& program, bool hidden);

    XdgDirs dirs_;
};

// mimeapps.list with `entry` made the first default handler of `mime_type` in the group
// "[Default Applications]" (created when missing); every other line is kept byte for byte.
std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type,
                                 std::string_view entry);

// The first handler listed for `mime_type` in the first "[Default Applications]" group
// that names the type; "" when none does.
std::string default_handler(std::string_view mimeapps, std::string_view mime_type);

}  // namespace zemlo::os
