/*
 * Counts processes by walking the numeric entries of /proc and comparing the last component of
 * each one's exe link with the wanted name.
 */
#include "platform/os/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "platform/os/ascii_text.h"

namespace zemlo::os {

int count_processes_named(std::string_view name) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    int count = 0;
    while (dirent* entry = ::readdir(proc)) {
        const char* pid = entry->d_name;
        // Process folders are named by number; this passes over ".", "self" and the other entries.
        if (*pid < '1' || *pid > '9') continue;
        std::string link = std::string("/proc/") + pid + "/exe";
        char target[4096];
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // Kernel threads and processes that ended since readdir have no readable link either.
        // readlink adds no terminator, so n alone bounds the text.
        if (n <= 0) continue;
        std::string_view path(target, static_cast<size_t>(n));
        // An executable replaced on disk while it runs is shown with this suffix.
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
        size_t slash = path.rfind('/');
        std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (equals_caseless(base, name)) ++count;
    }
    ::closedir(proc);
    return count;
}

}  // namespace zemlo::os
