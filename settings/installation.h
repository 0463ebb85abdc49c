// The settings of the installation (not of the user): the service base URL, the separator
// of sealed payloads and the device key text. They live in the file `installation` beside
// the program, written by the installer; a missing file or key gives the build's default.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zemlo {

// The separator used when the build's own is malformed: "zmlo".
inline constexpr std::array<std::uint8_t, 4> kFallbackSealSeparator{0x7a, 0x6d, 0x6c, 0x6f};

struct Installation {
    std::string service_base_url;  // http(s) URL ending in "/"
    // The scheme, lower-cased host and port (default port dropped) of the base URL: only
    // documents of this origin drive the program. "" when there is no base URL.
    std::string service_origin;
    std::array<std::uint8_t, 4> seal_separator{};
    std::string device_key;

    // The build's defaults (checked when the build is configured; see from_build_texts).
    static Installation defaults();

    // The defaults from the build's texts. A separator that is not 8 hex digits gives
    // kFallbackSealSeparator; a base URL that is not http(s) gives "" (no service is ever
    // contacted); a base URL without its final "/" gets one.
    static Installation from_build_texts(std::string_view base_url, std::string_view separator,
                                         std::string_view device_key);

    // Reads `path` (an INI file); a key that is missing or malformed keeps its default.
    static Installation load(const std::filesystem::path& path);
};

}  // namespace zemlo
