/*
 * Works out the per-user folders from an environment reader and from the text of `user-dirs.dirs`.
 * The home folder is resolved first because each base folder's default hangs off it; the download
 * folder then needs the finished set, taking the configuration folder to find the file and the
 * home folder to expand "$HOME".
 */
#include "platform/os/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/os/ascii_text.h"
#include "platform/os/atomic_file.h"
#include "platform/os/text_lines.h"

namespace zemlo::os {
namespace {

std::filesystem::path home_folder(const EnvironmentReader& read) {
    const char* home = read("HOME");
    // An empty HOME counts as unset and falls through to the account's entry; "/" is the last
    // resort.
    if (home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path base_folder(const EnvironmentReader& read, const char* variable,
                                  const std::filesystem::path& home, const char* fallback) {
    const char* value = read(variable);
    // An unset variable becomes an empty path, which is not absolute, so unset, empty and relative
    // values share the one fallback.
    std::filesystem::path path = value ? value : "";
    if (path.is_absolute()) return path;
    return home / fallback;
}

// The value of a shell-style assignment: quotes removed, a backslash keeps the next
// character. nullopt for an unterminated quote.
std::optional<std::string> unquoted(std::string_view value) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Inside single quotes a backslash is an ordinary character, as in a shell; one at the
        // very end has nothing to keep and is copied as it is.
        if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
            out += value[++i];
        } else if (quote && c == quote) {
            quote = 0;
        } else if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            out += c;
        }
    }
    if (quote) return std::nullopt;
    return out;
}

}  // namespace

XdgBaseFolders xdg_base_folders(const EnvironmentReader& read) {
    XdgBaseFolders folders;
    folders.home = home_folder(read);
    folders.config_home = base_folder(read, "XDG_CONFIG_HOME", folders.home, ".config");
    folders.data_home = base_folder(read, "XDG_DATA_HOME", folders.home, ".local/share");
    folders.cache_home = base_folder(read, "XDG_CACHE_HOME", folders.home, ".cache");
    return folders;
}

XdgBaseFolders xdg_base_folders_from_environment() {
    return xdg_base_folders([](const char* name) { return std::getenv(name); });
}

std::optional<std::filesystem::path> user_dirs_download_folder(std::string_view user_dirs,
                                                               const std::filesystem::path& home) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
    std::optional<std::string> value;
    for (const TextLine& line : split_lines(user_dirs)) {
        std::string_view text = trim_blanks(user_dirs.substr(line.begin, line.end - line.begin));
        if (text.starts_with("export ")) text = trim_blanks(text.substr(7));
        if (!text.starts_with(kKey)) continue;
        text.remove_prefix(kKey.size());
        // Turns away longer names that merely begin with the key, such as XDG_DOWNLOAD_DIR_OLD.
        if (!text.starts_with('=')) continue;
        // Overwrites an earlier assignment even when this one has an unterminated quote, which
        // leaves no value.
        value = unquoted(trim_blanks(text.substr(1)));
    }
    if (!value) return std::nullopt;
    constexpr std::string_view kHome = "$HOME";
    if (value->starts_with(kHome)) {
        const std::string_view rest = std::string_view(*value).substr(kHome.size());
        if (rest.empty()) return home;
        if (!rest.starts_with('/')) return std::nullopt;
        // The slashes must go before joining, because appending an absolute path would replace
        // `home`: "$HOME//dl" gives "dl" under the home folder.
        const size_t inside = rest.find_first_not_of('/');
        if (inside == std::string_view::npos) return home;
        return home / rest.substr(inside);
    }
    if (!value->starts_with('/')) return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path download_folder(const XdgBaseFolders& folders) {
    if (std::optional<std::string> text =
            read_whole_file(folders.config_home / "user-dirs.dirs", Links::kFollow)) {
        if (auto folder = user_dirs_download_folder(*text, folders.home)) return *folder;
    }
    return folders.home / "Downloads";
}

}  // namespace zemlo::os
