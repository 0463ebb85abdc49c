// The directory that holds the running executable. Every program file (settings, task list,
// companion programs, the second engine's library) is resolved against it.
#pragma once

#include <filesystem>

namespace zemlo::os {

// Read once from /proc/self/exe; an empty path if that link cannot be read.
const std::filesystem::path& run_directory();

}  // namespace zemlo::os
