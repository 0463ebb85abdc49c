/*
 * Turns the argument list into a ServiceOptions or into the reason for refusing it. One pass over
 * the arguments sets the flags and checks each value as it is read, and the first bad argument
 * ends the parse. Rules that involve two options, and the test for the required port, wait until
 * the pass is over, so the order of the arguments does not matter. Two further functions derive
 * the listening interfaces and the service's own address from the finished options.
 */
#include "service/service_options.h"

#include <charconv>

#include "platform/os/web_origin.h"

namespace zemlo::service {

const char kServiceUsage[] =
    "usage: zemlo-service --port N [--files DIR] [--data DIR] [--installation FILE]\n"
    "                     [--base-url URL] [--bt-listen HOST:PORT] [--bt-loopback]\n"
    "                     [--max-jobs N] [--max-jobs-per-user N] [--quota-bytes N]\n"
    "                     [--metadata-timeout SECONDS] [--demo-seed]\n"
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
    if (!os::has_http_scheme(text) || !os::valid_authority(text)) return std::nullopt;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Refuses the space, control characters, DEL and every byte of a non-ASCII character.
        if (u <= 0x20 || u >= 0x7f) return std::nullopt;
    }
    const std::size_t host = text.find("://") + 3;
    if (host >= text.size() || text[host] == '/' || text[host] == '?' || text[host] == '#') {
        return std::nullopt;
    }
    // The closing slash lets a relative path be appended directly: a base ending in "/sub" is
    // stored as "/sub/".
    return text.ends_with('/') ? text : text + "/";
}

// A whole decimal number from `low` to `high`.
std::optional<std::uint64_t> parse_count(const std::string& text, std::uint64_t low,
                                         std::uint64_t high) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports an empty text, a sign or an overflow through ec, while the end test
    // catches trailing text such as "8x".
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// HOST:PORT with an IPv4 address, or [IPv6]:PORT; the host, or nullopt when malformed.
std::optional<std::string> listen_host(const std::string& text) {
    // The last colon is the separator because an IPv6 address has colons of its own: "[::1]:6881"
    // splits into "[::1]" and 6881. Refusing a colon at position 0 also ensures that host.front()
    // below has a character to read.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || !parse_count(text.substr(colon + 1), 0, 65535)) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        // The search starts after the opening bracket, and the first character outside the address
        // alphabet must be the closing one: index 4 of the 5 in "[::1]". The minimum size refuses
        // "[]".
        if (host.size() < 3 || host.back() != ']' ||
            host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != host.size() - 1) {
            return std::nullopt;
        }
        return host;
    }
    // A comma is refused here too. The accepted text goes to libtorrent unchanged, where a comma
    // would begin a second interface.
    if (host.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    return host;
}

}  // namespace

std::string bt_listen_interfaces(const ServiceOptions& options) {
    // An explicit address wins over --bt-loopback; the parser has by then made sure that the two
    // agree. Port 0 in the loopback default lets the system choose a free port.
    if (options.bt_listen) return *options.bt_listen;
    return options.bt_loopback ? "127.0.0.1:0" : "0.0.0.0:6881,[::]:6881";
}

std::string own_base_url(const ServiceOptions& options, int listen_port) {
    // The port is a parameter because options.port may be 0, which is not the port the service
    // ends up listening on.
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
        if (arg == "--bt-loopback" || arg == "--demo-seed") {
            (arg == "--bt-loopback" ? options.bt_loopback : options.demo_seed) = true;
            continue;
        }
        // An option that takes a value must be listed here and also have a branch below. The last
        // branch has no test of its own, so a name listed only here would overwrite the
        // installation path.
        if (arg != "--port" && arg != "--files" && arg != "--data" && arg != "--update-answer" &&
            arg != "--auto-login" && arg != "--installation" && arg != "--base-url" &&
            arg != "--bt-listen" && arg != "--max-jobs" && arg != "--max-jobs-per-user" &&
            arg != "--quota-bytes" && arg != "--metadata-timeout") {
            return refuse("unknown option " + arg);
        }
        if (!has_value) return refuse(arg + " needs a value");
        // The next argument is consumed whatever it looks like: "--files --data" sets the files
        // folder to "--data".
        const std::string& value = args[++i];
        if (arg == "--port") {
            // The number is signed, so "-5" parses and is then refused by the range test. A
            // negative port therefore cannot be stored, and the default of -1 still means "not
            // given" after the loop.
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
        } else if (arg == "--bt-listen") {
            if (!listen_host(value)) return refuse("--bt-listen needs HOST:PORT");
            options.bt_listen = value;
        } else if (arg == "--max-jobs" || arg == "--max-jobs-per-user") {
            const auto count = parse_count(value, 1, 1000);
            if (!count) return refuse(arg + " needs a number from 1 to 1000");
            (arg == "--max-jobs" ? options.max_jobs : options.max_jobs_per_user) = *count;
        } else if (arg == "--quota-bytes") {
            // The upper bound is the whole range of the type; a larger number already fails in
            // parse_count as an overflow.
            const auto bytes = parse_count(value, 1, UINT64_MAX);
            if (!bytes) return refuse("--quota-bytes needs a positive number of bytes");
            options.quota_bytes = *bytes;
        } else if (arg == "--metadata-timeout") {
            const auto seconds = parse_count(value, 1, 7 * 24 * 3600);
            if (!seconds) return refuse("--metadata-timeout needs seconds, from 1 to 604800");
            options.metadata_timeout = std::chrono::seconds(*seconds);
        } else {
            options.installation = value;
        }
    }
    if (options.port < 0) return {std::nullopt, "--port is required"};
    if (options.bt_loopback && options.bt_listen && listen_host(*options.bt_listen) != "127.0.0.1") {
        return {std::nullopt, "--bt-loopback listens on 127.0.0.1 only"};
    }
    if (options.demo_seed && !options.data_dir) {
        return {std::nullopt, "--demo-seed needs --data"};
    }
    return {options, {}};
}

}  // namespace zemlo::service
