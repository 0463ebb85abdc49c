#include "service/service_options.h"

#include <charconv>

#include "bridge/http_text.h"

namespace zemlo::service {

const char kServiceUsage[] =
    "usage: zemlo-service --port N [--files DIR] [--data DIR] [--installation FILE]\n"
    "                     [--base-url URL]\n"
    "test options (never for a real service):\n"
    "                     [--test-control] [--update-answer none|offer|invalid|error]\n"
    "                     [--auto-login NAME] [--test-name-login]\n";

std::optional<UpdateAnswer> parse_update_answer_name(const std::string& name) {
    if (name == "none") return UpdateAnswer::kNone;
    if (name == "offer") return UpdateAnswer::kOffer;
    if (name == "invalid") return UpdateAnswer::kInvalid;
    if (name == "error") return UpdateAnswer::kError;
    return std::nullopt;
}

namespace {

// An http(s) URL with a host, printable ASCII only, as the base of the service's links.
std::optional<std::string> parse_base_url(const std::string& text) {
    if (!bridge::has_http_scheme(text) || !bridge::valid_authority(text)) return std::nullopt;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return std::nullopt;
    }
    const std::size_t host = text.find("://") + 3;
    if (host >= text.size() || text[host] == '/' || text[host] == '?' || text[host] == '#') {
        return std::nullopt;
    }
    return text.ends_with('/') ? text : text + "/";
}

}  // namespace

std::string own_base_url(const ServiceOptions& options, int listen_port) {
    if (!options.base_url.empty()) return options.base_url;
    return "http://127.0.0.1:" + std::to_string(listen_port) + "/";
}

ParsedOptions parse_service_options(const std::vector<std::string>& args) {
    ServiceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        const auto refuse = [&](std::string why) { return ParsedOptions{std::nullopt, why}; };
        if (arg == "--test-control") {
            options.test_control = true;
            continue;
        }
        if (arg == "--test-name-login") {
            options.test_name_login = true;
            continue;
        }
        if (arg != "--port" && arg != "--files" && arg != "--data" && arg != "--update-answer" &&
            arg != "--auto-login" && arg != "--installation" && arg != "--base-url") {
            return refuse("unknown option " + arg);
        }
        if (!has_value) return refuse(arg + " needs a value");
        const std::string& value = args[++i];
        if (arg == "--port") {
            int port = -1;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 0 ||
                port > 65535) {
                return refuse("--port needs a number from 0 to 65535");
            }
            options.port = port;
        } else if (arg == "--files") {
            options.files_dir = value;
        } else if (arg == "--data") {
            if (value.empty()) return refuse("--data needs a folder");
            options.data_dir = value;
        } else if (arg == "--update-answer") {
            const auto answer = parse_update_answer_name(value);
            if (!answer) return refuse("--update-answer is none, offer, invalid or error");
            options.update_answer = *answer;
        } else if (arg == "--auto-login") {
            options.auto_login = value;
        } else if (arg == "--base-url") {
            const auto base_url = parse_base_url(value);
            if (!base_url) return refuse("--base-url needs an http or https URL");
            options.base_url = *base_url;
        } else {
            options.installation = value;
        }
    }
    if (options.port < 0) return {std::nullopt, "--port is required"};
    return {options, {}};
}

}  // namespace zemlo::service
