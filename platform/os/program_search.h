// Finding a program by name in the directories of PATH, as a shell would, so it can be started
// directly with an argument vector.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zemlo::os {

// The first executable regular file `name` in the directories of `search_path` (a
// colon-separated list; an empty entry is the current directory). A name with a "/" is taken as
// it is when it is executable. nullopt when none is found.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

// find_program with the PATH of this process ("/usr/local/bin:/usr/bin:/bin" when unset).
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace zemlo::os
