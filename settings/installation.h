// The settings of the installation (not of the user): the service base URL, the separator
// of sealed payloads and the device key text. They live in the file `installation` beside
// the program, written by the installer; a missing file or key gives the build's default.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zemlo {

struct Installation {
    std::string service_base_url;  // http(s) URL ending in "/"
    std::array<std::uint8_t, 4> seal_separator{};
    std::string device_key;

    // The build's defaults.
    static Installation defaults();

    // Reads `path` (an INI file); a key that is missing or malformed keeps its default.
    static Installation load(const std::filesystem::path& path);
};

}  // namespace zemlo
