// The companion programs Zemlo cannot work without, checked at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zemlo {

// The message for the first companion (`linkward`, then `player`) missing from
// `run_directory`, or nullopt when both are there.
std::optional<std::string> missing_companion_message(const std::filesystem::path& run_directory);

}  // namespace zemlo
