/*
 * Resolves the link to the running executable on the first call and keeps its parent folder for
 * every later call.
 */
#include "platform/os/run_directory.h"

#include <system_error>

namespace zemlo::os {

const std::filesystem::path& run_directory() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : exe.parent_path();
    }();
    return dir;
}

}  // namespace zemlo::os
