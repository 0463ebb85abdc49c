/*
 * Edits and reads the two kinds of file that decide which program opens magnet links: the desktop
 * entry, and the user's lists that name it as a default. locate_defaults is the shared scanner of
 * a list; the editing path (with_default_handler) and the reading path (default_handlers) both
 * build on its result, so they agree on what counts as naming the type. set and blank create the
 * folders, take the folder lock and then write, whereas repoint looks first and locks only when
 * there seems to be something to change. associated_program takes no lock and relies on files
 * being replaced whole.
 */
#include "platform/os/association_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/os/ascii_text.h"
#include "platform/os/atomic_file.h"
#include "platform/os/text_lines.h"
#include "platform/os/desktop_entry.h"
#include "platform/os/state_file.h"
#include "platform/os/xdg_folders.h"

namespace zemlo::os {
namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

// Only the exact value "true" hides the entry; a missing key or another spelling leaves it
// visible.
bool entry_hidden(const std::string& entry) {
    return key_file_value(entry, "Desktop Entry", "Hidden") == "true";
}

// The first argument of the entry's Exec; "" when it has none.
std::string entry_program(const std::string& entry) {
    const std::optional<std::string> exec = key_file_value(entry, "Desktop Entry", "Exec");
    if (!exec) return {};
    // Undoes write_entry in reverse order: the key file's string escapes come off first, then the
    // Exec quoting is split into arguments.
    const auto args = split_exec(unescape_string_value(*exec));
    if (!args || args->empty()) return {};
    return args->front();
}

// Where `mime_type` is listed in the "[Default Applications]" groups.
struct DefaultSpots {
    // Where a new key line goes when no line names the type yet.
    std::optional<size_t> group_line;  // the first group's header
    std::vector<size_t> key_lines;     // every line naming the type in such a group
    // Parallel to key_lines: values[k] is the trimmed text after "=" on line key_lines[k]. The
    // views point into the scanned text, so they are valid only while that text is neither changed
    // nor freed.
    std::vector<std::string_view> values;
};

DefaultSpots locate_defaults(std::string_view text, const std::vector<TextLine>& lines,
                             std::string_view mime_type) {
    DefaultSpots spots;
    bool in_group = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line =
            trim_blanks(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (line.starts_with('[')) {
            // Any other header ends the group, and a repeated "[Default Applications]" opens it
            // again, so keys in later copies of the group are found too.
            in_group = line == kDefaultGroup;
            if (in_group && !spots.group_line) spots.group_line = i;
            continue;
        }
        if (!in_group) continue;
        const size_t eq = line.find('=');
        // The key must match the type exactly, including case. Blanks around "=" are ignored, and
        // a line without "=" is passed over.
        if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != mime_type) continue;
        spots.key_lines.push_back(i);
        spots.values.push_back(trim_blanks(line.substr(eq + 1)));
    }
    return spots;
}

// Items of a semicolon-separated value, trimmed, as views into `value`. Empty items are dropped,
// so "a.desktop;;b.desktop;" gives two items and ";" gives none.
std::vector<std::string_view> split_list(std::string_view value) {
    std::vector<std::string_view> items;
    size_t pos = 0;
    // pos may equal the size, after a trailing ";"; that last round finds an empty item and drops
    // it. The round that reaches the end sets pos to size + 1, which stops the loop.
    while (pos <= value.size()) {
        size_t semi = value.find(';', pos);
        if (semi == std::string_view::npos) semi = value.size();
        const std::string_view item = trim_blanks(value.substr(pos, semi - pos));
        if (!item.empty()) items.push_back(item);
        pos = semi + 1;
    }
    return items;
}

// The first line break decides the style for lines that an edit adds, so a CRLF list stays CRLF. A
// text with no break gets LF.
std::string_view line_break_of(std::string_view text) {
    const size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
    return "\n";
}

// `error` is an errno value; callers hand it over before another call can change it.
StoreResult failure(std::string_view what, const std::filesystem::path& path, int error) {
    return {false, std::string(what) + " " + path.string() + ": " + describe_file_error(error)};
}

// A list as an edit finds it: `target` is the file itself (a link's destination), `text` its
// contents ("" when missing).
struct ListFile {
    std::filesystem::path target;
    std::string text;
};

// Reads a list for an edit. A symbolic link (a managed dotfile) is followed, so the link
// stays and its destination gets the new contents; a dangling link, a folder or a special
// file fails.
std::optional<ListFile> read_list(const std::filesystem::path& path, StoreResult* error) {
    ListFile list{path, {}};
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        // Edits go through the resolved path because replace_file renames over its target: given
        // the link's own name, the rename would put a plain file in the link's place.
        list.target = std::filesystem::canonical(path, ec);
        if (ec) {
            *error = {false, "cannot follow the link " + path.string() + ": it leads nowhere"};
            return std::nullopt;
        }
    }
    // Links are already resolved, so refusing them here still admits a linked list. A missing
    // plain list reads as "" and can then be created by the edit.
    std::optional<std::string> text = read_whole_file(list.target, Links::kRefuse);
    if (!text) {
        *error = failure("cannot read", path, errno);
        return std::nullopt;
    }
    list.text = std::move(*text);
    return list;
}

// Desktop names come from the environment and become part of a file name under the config folder;
// refusing "/" keeps the result directly inside that folder.
bool is_file_name_part(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

XdgDirs XdgDirs::from_environment() {
    const XdgBaseFolders base = xdg_base_folders_from_environment();
    XdgDirs dirs{base.data_home, base.config_home};
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view names = current ? current : "";
    while (!names.empty()) {
        // For "ubuntu:GNOME" the loop yields "ubuntu" and then "gnome". Without a further colon,
        // substr(0, npos) takes the rest.
        const size_t colon = names.find(':');
        std::string name(names.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        // Duplicates are judged after lower-casing, so "GNOME:gnome" gives one name and its list
        // is not read or edited twice. The first position is kept, as the order sets the
        // precedence of the lists.
        if (is_file_name_part(name) &&
            std::find(dirs.desktops.begin(), dirs.desktops.end(), name) == dirs.desktops.end()) {
            dirs.desktops.push_back(std::move(name));
        }
        if (colon == std::string_view::npos) break;
        names.remove_prefix(colon + 1);
    }
    return dirs;
}

std::filesystem::path AssociationStore::entry_path() const {
    return dirs_.data_home / "applications" / std::string(kMagnetEntryName);
}

std::filesystem::path AssociationStore::mimeapps_path() const {
    return dirs_.config_home / "mimeapps.list";
}

// With desktops "ubuntu" and "gnome" this gives ubuntu-mimeapps.list, gnome-mimeapps.list and
// mimeapps.list. Both set and associated_program walk this order.
std::vector<std::filesystem::path> AssociationStore::user_lists() const {
    std::vector<std::filesystem::path> lists;
    for (const std::string& desktop : dirs_.desktops) {
        lists.push_back(dirs_.config_home / (desktop + "-mimeapps.list"));
    }
    lists.push_back(mimeapps_path());
    return lists;
}

// Has to run before the lock is taken, since FolderLock opens config_home itself and fails when
// that folder is missing.
StoreResult AssociationStore::prepare() {
    const std::filesystem::path entry = entry_path();
    if (!make_private_folders(entry.parent_path())) {
        return failure("cannot create the folder of", entry, errno);
    }
    if (!make_private_folders(dirs_.config_home)) {
        return failure("cannot create the folder of", mimeapps_path(), errno);
    }
    return {};
}

StoreResult AssociationStore::write_entry(const std::string& program, bool hidden) {
    const std::filesystem::path path = entry_path();
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Zemlo\n"
        "Comment=Opens magnet links in Zemlo\n"
        "Exec=" +
        escape_string_value(quote_exec_argument(program) + " %u") +
        "\n"
        "Icon=zemlo\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=" +
        std::string(kMagnetMimeType) + ";\n";
    if (hidden) text += "Hidden=true\n";
    if (!replace_file(path, text, FileAccess::kShared)) return failure("cannot write", path, errno);
    return {};
}

StoreResult AssociationStore::set(const std::filesystem::path& program) {
    if (StoreResult prepared = prepare(); !prepared.ok) return prepared;
    // Held until return, so the reads below and the writes based on them form one step with
    // respect to other holders of this lock.
    FolderLock lock(dirs_.config_home);
    if (!lock.held()) return failure("cannot lock", dirs_.config_home, errno);
    // Everything is read and checked before anything is written.
    if (const int refusal = replace_refusal(entry_path()); refusal != 0) {
        return failure("cannot replace", entry_path(), refusal);
    }
    struct Edit {
        std::filesystem::path target;
        std::string text;
    };
    // Edits are collected here and written only after all lists have passed their checks, so an
    // unreadable or read-only list leaves both the entry and the other lists untouched.
    std::vector<Edit> edits;
    for (const std::filesystem::path& path : user_lists()) {
        StoreResult error;
        std::optional<ListFile> list = read_list(path, &error);
        if (!list) return error;
        // A desktop-specific list that does not name the type lets openers go on.
        if (path != mimeapps_path() && !default_handlers(list->text, kMagnetMimeType)) continue;
        // mimeapps.list gets here even when it is missing or does not name the type, and then
        // gains a new line. The desktop-specific lists that get here already have a line to
        // change.
        std::string updated = with_default_handler(list->text, kMagnetMimeType, kMagnetEntryName);
        // Already as wanted: repeating set does not rewrite the list.
        if (updated == list->text) continue;
        if (const int refusal = replace_refusal(list->target); refusal != 0) {
            return failure("cannot replace", path, refusal);
        }
        edits.push_back({list->target, std::move(updated)});
    }
    // The entry goes first, so a list that is about to name it does not point at a missing file.
    // If a later list write fails, the files written before it keep their new contents.
    if (StoreResult written = write_entry(program.string(), false); !written.ok) return written;
    for (const Edit& edit : edits) {
        if (!replace_file(edit.target, edit.text, FileAccess::kShared)) {
            return failure("cannot write", edit.target, errno);
        }
    }
    // Earlier versions locked a file beside the entry, where desktop tools scan.
    std::error_code ec;
    const std::filesystem::path old_lock = entry_path().string() + ".lock";
    // symlink_status does not follow links, so a link or folder with this name is left alone.
    // Errors are ignored: a leftover lock file does not make set fail.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(old_lock, ec))) {
        std::filesystem::remove(old_lock, ec);
    }
    return {};
}

StoreResult AssociationStore::blank() {
    if (StoreResult prepared = prepare(); !prepared.ok) return prepared;
    FolderLock lock(dirs_.config_home);
    if (!lock.held()) return failure("cannot lock", dirs_.config_home, errno);
    // Hiding the entry is enough to withdraw it, so the lists go on naming it and a later set can
    // bring it back by rewriting the entry.
    return write_entry("", true);
}

std::string AssociationStore::associated_program() const {
    bool named = false;
    for (const std::filesystem::path& path : user_lists()) {
        // Lists are read through links, matching what set edits. A missing list reads as "", names
        // nothing and passes the search on to the next one.
        const std::optional<std::string> list = read_whole_file(path, Links::kFollow);
        if (!list) return {};
        const auto handlers = default_handlers(*list, kMagnetMimeType);
        if (!handlers) continue;
        for (const std::string& handler : *handlers) {
            // One line with another first handler, or with none (""), is enough to give up,
            // because openers differ in which of several lines they obey.
            if (handler != kMagnetEntryName) return {};
        }
        named = true;
        // The first list that names the type settles the matter; later ones are not consulted.
        break;
    }
    if (!named) return {};
    const std::optional<std::string> entry = read_whole_file(entry_path());
    if (!entry || entry_hidden(*entry)) return {};
    return entry_program(*entry);
}

StoreResult AssociationStore::repoint(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    // Most starts find nothing to change and take no lock.
    const std::optional<std::string> seen = read_whole_file(entry_path());
    if (!seen || entry_program(*seen) != from.string()) return {};
    FolderLock lock(dirs_.config_home);
    if (!lock.held()) return failure("cannot lock", dirs_.config_home, errno);
    // Read again under the lock: another `linkward` may have just rewritten it.
    const std::optional<std::string> entry = read_whole_file(entry_path());
    if (!entry || entry_program(*entry) != from.string()) return {};
    if (const int refusal = replace_refusal(entry_path()); refusal != 0) {
        return failure("cannot replace", entry_path(), refusal);
    }
    // Uses the hidden mark from the read made under the lock, not from the earlier look, so a
    // blank that ran in between is not undone.
    return write_entry(to.string(), entry_hidden(*entry));
}

std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type,
                                 std::string_view entry) {
    std::string text(mimeapps);
    const std::vector<TextLine> lines = split_lines(text);
    const DefaultSpots spots = locate_defaults(text, lines, mime_type);
    const std::string eol(line_break_of(text));
    if (!spots.key_lines.empty()) {
        // The values are copied first: the views point into `text`, which the replacements
        // below may move.
        const std::vector<std::string> values(spots.values.begin(), spots.values.end());
        // From the last line to the first, so earlier offsets stay valid.
        for (size_t k = spots.key_lines.size(); k-- > 0;) {
            // Moves `entry` to the front without repeating it: "a.desktop;zemlo-magnet.desktop;"
            // becomes "zemlo-magnet.desktop;a.desktop;".
            std::string value = std::string(entry) + ";";
            for (std::string_view item : split_list(values[k])) {
                if (item != entry) value.append(item).append(";");
            }
            const TextLine& l = lines[spots.key_lines[k]];
            // The range stops before the line break, so the line keeps its own ending.
            text.replace(l.begin, l.end - l.begin, std::string(mime_type) + "=" + value);
        }
        return text;
    }
    const std::string line = std::string(mime_type) + "=" + std::string(entry) + ";" + eol;
    if (spots.group_line) {
        const TextLine& l = lines[*spots.group_line];
        if (l.next == l.end) {  // the header is the file's last line, without a line break
            text.insert(l.end, eol + line);
        } else {
            // Directly below the header, which keeps the new key inside the group whatever follows
            // it.
            text.insert(l.next, line);
        }
        return text;
    }
    // A last line without a break is closed first, since the header would otherwise be glued to
    // it. A blank line then sets the new group apart; an empty text gets neither.
    if (!text.empty() && text.back() != '\n') text += eol;
    if (!text.empty()) text += eol;
    text.append(kDefaultGroup).append(eol).append(line);
    return text;
}

std::optional<std::vector<std::string>> default_handlers(std::string_view mimeapps,
                                                         std::string_view mime_type) {
    const DefaultSpots spots = locate_defaults(mimeapps, split_lines(mimeapps), mime_type);
    if (spots.key_lines.empty()) return std::nullopt;
    std::vector<std::string> handlers;
    for (std::string_view value : spots.values) {
        const std::vector<std::string_view> items = split_list(value);
        // A line without handlers still adds "", keeping one element per line so that callers
        // notice it as a disagreement.
        handlers.emplace_back(items.empty() ? std::string_view() : items.front());
    }
    return handlers;
}

std::string default_handler(std::string_view mimeapps, std::string_view mime_type) {
    const auto handlers = default_handlers(mimeapps, mime_type);
    if (!handlers) return {};
    for (const std::string& handler : *handlers) {
        if (handler != handlers->front()) return {};
    }
    // front() exists here: default_handlers returns nullopt rather than an empty vector.
    return handlers->front();
}

}  // namespace zemlo::os
