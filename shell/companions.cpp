/*
 * Checks the two companion programs in a fixed order and reports the first one missing; a lookup
 * error counts as missing instead of throwing.
 */
#include "shell/companions.h"

#include <system_error>

namespace zemlo {

std::optional<std::string> missing_companion_message(const std::filesystem::path& run_directory) {
    for (const char* name : {"linkward", "player"}) {
        std::error_code ec;
        if (!std::filesystem::exists(run_directory / name, ec)) {
            return std::string(name) + "丢失，请重装进行修复！";
        }
    }
    return std::nullopt;
}

}  // namespace zemlo
