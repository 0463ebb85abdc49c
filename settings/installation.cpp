/*
 * Builds the service settings in two layers: from_build_texts makes the defaults, and load
 * replaces those for which the INI file has a usable value. Both parse through service_url and
 * parse_separator, which return nullopt for malformed text so that the caller picks the fallback.
 * service_origin is derived from service_base_url, so the two must change together.
 */
#include "settings/installation.h"

#include <optional>

#include "platform/os/ascii_text.h"
#include "platform/os/ini_file.h"
#include "platform/os/web_origin.h"

namespace zemlo {
namespace {

std::optional<std::array<std::uint8_t, 4>> parse_separator(std::string_view hex) {
    if (hex.size() != 8) return std::nullopt;
    std::array<std::uint8_t, 4> out{};
    for (size_t i = 0; i < 8; ++i) {
        const int v = os::hex_digit_value(hex[i]);
        if (v < 0) return std::nullopt;
        // Two digits fill one byte, high half first: '7' makes 0x07, then 'a' makes 0x7a.
        out[i / 2] = static_cast<std::uint8_t>((out[i / 2] << 4) | v);
    }
    return out;
}

bool is_service_url(std::string_view url) {
    return (url.starts_with("https://") || url.starts_with("http://")) && url.size() > 8 &&
           url.find_first_of(" \t\r\n") == std::string_view::npos && !os::web_origin(url).empty();
}

// The base URL as used: an http(s) URL ending in "/", or nullopt.
std::optional<std::string> service_url(std::string_view url) {
    if (!is_service_url(url)) return std::nullopt;
    std::string out(url);
    if (!out.ends_with('/')) out += '/';
    return out;
}

}  // namespace

Installation Installation::defaults() {
    return from_build_texts(ZEMLO_DEFAULT_SERVICE_BASE_URL, ZEMLO_DEFAULT_SEAL_SEPARATOR,
                            ZEMLO_DEFAULT_DEVICE_KEY);
}

Installation Installation::from_build_texts(std::string_view base_url, std::string_view separator,
                                            std::string_view device_key) {
    Installation inst;
    inst.service_base_url = service_url(base_url).value_or("");
    inst.service_origin = os::web_origin(inst.service_base_url);
    inst.seal_separator = parse_separator(separator).value_or(kFallbackSealSeparator);
    inst.device_key = device_key;
    return inst;
}

Installation Installation::load(const std::filesystem::path& path) {
    Installation inst = defaults();
    const os::IniFile file(path, os::Links::kFollow);  // an installer may link it
    // A refused URL leaves both the default address and its origin in place.
    if (auto url = service_url(file.read("service", "base_url", ""))) {
        inst.service_base_url = *url;
        inst.service_origin = os::web_origin(inst.service_base_url);
    }
    if (auto sep = parse_separator(file.read("service", "seal_separator", ""))) {
        inst.seal_separator = *sep;
    }
    std::string key = file.read("device", "key", "");
    // An empty key counts as missing, so the file cannot clear the default.
    if (!key.empty()) inst.device_key = key;
    return inst;
}

}  // namespace zemlo
