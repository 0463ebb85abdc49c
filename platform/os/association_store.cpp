#include "platform/os/association_store.h"

#include <pwd.h>
#include <unistd.h>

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

namespace zemlo::os {
namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

std::filesystem::path home_folder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path base_folder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::filesystem::path path = value ? value : "";
    if (path.is_absolute()) return path;
    return home_folder() / fallback;
}

// Where `mime_type` is listed in the "[Default Applications]" groups.
struct DefaultSpot {
    std::optional<size_t> group_line;  // the first group's header
    std::optional<size_t> key_line;    // the first line naming the type in such a group
    std::string_view value;
};

DefaultSpot locate_default(std::string_view text, const std::vector<TextLine>& lines,
                           std::string_view mime_type) {
    DefaultSpot spot;
    bool in_group = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line =
            trim_blanks(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (line.starts_with('[')) {
            in_group = line == kDefaultGroup;
            if (in_group && !spot.group_line) spot.group_line = i;
            continue;
        }
        if (!in_group) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != mime_type) continue;
        spot.key_line = i;
        spot.value = trim_blanks(line.substr(eq + 1));
        return spot;
    }
    return spot;
}

std::vector<std::string_view> split_list(std::string_view value) {
    std::vector<std::string_view> items;
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t semi = value.find(';', pos);
        if (semi == std::string_view::npos) semi = value.size();
        const std::string_view item = trim_blanks(value.substr(pos, semi - pos));
        if (!item.empty()) items.push_back(item);
        pos = semi + 1;
    }
    return items;
}

std::string_view line_break_of(std::string_view text) {
    const size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
    return "\n";
}

std::string reason(int error) { return std::strerror(error); }

StoreResult failure(std::string_view what, const std::filesystem::path& path, int error) {
    return {false, std::string(what) + " " + path.string() + ": " + reason(error)};
}

// The file a write goes to: a symbolic link (a managed dotfile) is followed, so the link
// stays and its target gets the new contents.
std::filesystem::path write_target(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : target;
}

StoreResult make_parent(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return {false,
                "cannot create the folder " + path.parent_path().string() + ": " + ec.message()};
    return {};
}

}  // namespace

XdgDirs XdgDirs::from_environment() {
    return {base_folder("XDG_DATA_HOME", ".local/share"),
            base_folder("XDG_CONFIG_HOME", ".config")};
}

std::filesystem::path AssociationStore::entry_path() const {
    return dirs_.data_home / "applications" / std::string(kMagnetEntryName);
}

std::filesystem::path AssociationStore::mimeapps_path() const {
    return dirs_.config_home / "mimeapps.list";
}

StoreResult AssociationStore::write_entry(const std::string& program, bool hidden) {
    const std::filesystem::path path = write_target(entry_path());
    if (StoreResult made = make_parent(path); !made.ok) return made;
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
    if (!replace_file(path, text)) return failure("cannot write", path, errno);
    return {};
}

StoreResult AssociationStore::set(const std::filesystem::path& program) {
    if (StoreResult made = make_parent(entry_path()); !made.ok) return made;
    // One lock for both files: two `linkward` runs never interleave their writes.
    FileLock lock(entry_path());
    const std::filesystem::path list = write_target(mimeapps_path());
    // The list is read before anything is written: an unreadable list fails the whole "set".
    std::optional<std::string> text = read_whole_file(list);
    if (!text) return failure("cannot read", list, errno);
    if (StoreResult written = write_entry(program.string(), false); !written.ok) return written;
    if (StoreResult made = make_parent(list); !made.ok) return made;
    const std::string updated = with_default_handler(*text, kMagnetMimeType, kMagnetEntryName);
    if (updated != *text && !replace_file(list, updated))
        return failure("cannot write", list, errno);
    return {};
}

StoreResult AssociationStore::blank() {
    if (StoreResult made = make_parent(entry_path()); !made.ok) return made;
    FileLock lock(entry_path());
    return write_entry("", true);
}

std::string AssociationStore::associated_program() const {
    const std::optional<std::string> list = read_whole_file(mimeapps_path());
    if (!list || default_handler(*list, kMagnetMimeType) != kMagnetEntryName) return {};
    const std::optional<std::string> entry = read_whole_file(entry_path());
    if (!entry) return {};
    if (key_file_value(*entry, "Desktop Entry", "Hidden") == "true") return {};
    const std::optional<std::string> exec = key_file_value(*entry, "Desktop Entry", "Exec");
    if (!exec) return {};
    const auto args = split_exec(unescape_string_value(*exec));
    if (!args || args->empty()) return {};
    return args->front();
}

std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type,
                                 std::string_view entry) {
    std::string text(mimeapps);
    const std::vector<TextLine> lines = split_lines(text);
    const DefaultSpot spot = locate_default(text, lines, mime_type);
    const std::string eol(line_break_of(text));
    std::string value = std::string(entry) + ";";
    if (spot.key_line) {
        for (std::string_view item : split_list(spot.value)) {
            if (item != entry) value.append(item).append(";");
        }
        const TextLine& l = lines[*spot.key_line];
        text.replace(l.begin, l.end - l.begin, std::string(mime_type) + "=" + value);
        return text;
    }
    const std::string line = std::string(mime_type) + "=" + value + eol;
    if (spot.group_line) {
        const TextLine& l = lines[*spot.group_line];
        if (l.next == l.end) {  // the header is the file's last line, without a line break
            text.insert(l.end, eol + line);
        } else {
            text.insert(l.next, line);
        }
        return text;
    }
    if (!text.empty() && text.back() != '\n') text += eol;
    if (!text.empty()) text += eol;
    text.append(kDefaultGroup).append(eol).append(line);
    return text;
}

std::string default_handler(std::string_view mimeapps, std::string_view mime_type) {
    const DefaultSpot spot = locate_default(mimeapps, split_lines(mimeapps), mime_type);
    if (!spot.key_line) return {};
    const std::vector<std::string_view> items = split_list(spot.value);
    return items.empty() ? std::string() : std::string(items.front());
}

}  // namespace zemlo::os
