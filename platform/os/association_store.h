// The freedesktop association of `magnet:` links with Zemlo: the desktop entry
// `zemlo-magnet.desktop` under $XDG_DATA_HOME/applications, made the default handler of
// x-scheme-handler/magnet in the user's lists of defaults.
//
// Openers (gio, xdg-mime) consult the lists in this order and take the first list whose
// "[Default Applications]" names the type: $XDG_CONFIG_HOME/<desktop>-mimeapps.list for each
// name of $XDG_CURRENT_DESKTOP in turn (lower-cased), then $XDG_CONFIG_HOME/mimeapps.list,
// then lists of the system and deprecated places, which the user's lists override. Within a
// list a type may be named more than once (a repeated key, a repeated group); one opener
// takes the first, another the last, so every occurrence counts.
//
// The program path in the entry's Exec key is what the association points at: "set" writes
// it, "blank" empties it (and marks the entry hidden, so openers that honour the mark fall
// back to the next handler) without deleting anything, and associated_program reads it back
// for the byte-for-byte comparison. Every write is atomic and serialised with other
// `linkward` runs through an advisory lock on $XDG_CONFIG_HOME itself (no lock file is left
// anywhere); a file that exists but cannot be read, or is read-only, a folder or a special
// file, is never replaced, and every entry of a list other than our default is kept as it
// was. Files are opened without blocking; a list may be a link to a regular file (a
// managed dotfile), the entry may not. New folders are created 0700.
//
// Thread safety: every call is independent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::os {

inline constexpr std::string_view kMagnetEntryName = "zemlo-magnet.desktop";
inline constexpr std::string_view kMagnetMimeType = "x-scheme-handler/magnet";

// The two base directories the association lives under.
struct XdgDirs {
    std::filesystem::path data_home;    // $XDG_DATA_HOME, else $HOME/.local/share
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else $HOME/.config
    // The names of $XDG_CURRENT_DESKTOP in order, lower-cased (ASCII); names that could not
    // be part of a file name are left out.
    std::vector<std::string> desktops = {};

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
    // $XDG_CONFIG_HOME/mimeapps.list, where "set" makes the default.
    std::filesystem::path mimeapps_path() const;
    // The user's lists in the order openers consult them: the desktop-specific lists, then
    // mimeapps_path().
    std::vector<std::filesystem::path> user_lists() const;

    // Writes the entry with `program` as the program (quoted by the Exec rules, then "%u")
    // and makes it the default handler, first in every line of mimeapps_path() naming the
    // type (a new line when none does) and in every desktop-specific list that names the
    // type, keeping any other handlers after it. Everything is checked before anything is
    // written: a list or entry that cannot be read or replaced fails the whole "set".
    StoreResult set(const std::filesystem::path& program);

    // Writes the entry with an empty program path and the hidden mark; mimeapps.list is left
    // as it is.
    StoreResult blank();

    // The program the association points at: the first argument of the entry's Exec, when
    // the first of user_lists() that names the type names the entry first in every
    // occurrence, and the entry is not hidden; "" otherwise (also when a list that comes
    // before cannot be read, since then nobody can tell what the openers start).
    std::string associated_program() const;

    // Rewrites the entry with `to` as its program when the entry's program is `from`, byte
    // for byte, keeping its hidden mark; the lists of defaults are left as they are. Nothing
    // is written when the entry is missing or names another program.
    StoreResult repoint(const std::filesystem::path& from, const std::filesystem::path& to);

  private:
    // Creates the entry's folder and $XDG_CONFIG_HOME when missing.
    StoreResult prepare();
    StoreResult write_entry(const std::string& program, bool hidden);

    XdgDirs dirs_;
};

// A list with `entry` made the first default handler of `mime_type` on every line naming the
// type in a "[Default Applications]" group; when no line does, a line is added to the first
// such group (created when missing). Every other line is kept byte for byte.
std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type,
                                 std::string_view entry);

// The first handler of every line naming `mime_type` in a "[Default Applications]" group, in
// file order ("" for a line listing none); nullopt when no line names it, so openers go on
// to the next list.
std::optional<std::vector<std::string>> default_handlers(std::string_view mimeapps,
                                                         std::string_view mime_type);

// The handler every line naming `mime_type` lists first; "" when no line names it or the
// lines disagree.
std::string default_handler(std::string_view mimeapps, std::string_view mime_type);

}  // namespace zemlo::os
