// The list of running processes, by the base name of their executable file.
#pragma once

#include <string_view>

namespace zemlo::os {

// How many running processes execute a file whose base name equals `name`, ASCII letters
// compared case-insensitively. The calling process counts when its own executable matches.
// Processes whose executable cannot be read (those of other users) are not counted: a
// program of another user shares neither our settings file nor our windows.
int count_processes_named(std::string_view name);

}  // namespace zemlo::os
