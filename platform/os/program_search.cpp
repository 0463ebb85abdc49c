/*
 * Resolves a program name to a path by testing one candidate per search directory, in list order,
 * so an earlier directory wins. The one-argument form supplies the list from the environment.
 */
#include "platform/os/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zemlo::os {
namespace {

// Folders usually carry execute permission too, hence the regular-file test; stat follows links,
// so a link to a program counts.
bool executable_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path path(name);
        if (executable_file(path)) return path;
        return std::nullopt;
    }
    std::size_t start = 0;
    // The "<=" gives a trailing empty entry its turn: in "/bin:" the second pass starts at 5, the
    // size, and tries "."; for "/bin" start becomes 5, past size 4, and the loop ends.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view dir = search_path.substr(start, end - start);
        std::filesystem::path candidate =
            (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
        if (executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    return find_program(name, path ? std::string_view(path) : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace zemlo::os
