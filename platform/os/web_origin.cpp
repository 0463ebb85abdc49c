/*
 * Reduces http(s) URLs to a comparable origin. One parser cuts a URL into a normalised origin and
 * the untouched remainder; the origin, canonical-URL and same-origin functions build on it, with
 * an empty string or false for a URL it refuses. The scheme test and the authority check work on
 * the raw text without that parser.
 */
#include "platform/os/web_origin.h"

#include <optional>

#include "platform/os/ascii_text.h"

namespace zemlo::os {
namespace {

// `rest` points into the caller's text, so the result must not outlive the URL that was split.
struct SplitUrl {
    std::string origin;
    std::string_view rest;  // from the first "/", "?" or "#" after the authority
};

std::optional<SplitUrl> split(std::string_view url) {
    std::string_view scheme;
    std::string_view default_port;
    if (os::starts_with_caseless(url, "http://")) {
        scheme = "http";
        default_port = "80";
    } else if (os::starts_with_caseless(url, "https://")) {
        scheme = "https";
        default_port = "443";
    } else {
        return std::nullopt;
    }
    const std::string_view after = url.substr(scheme.size() + 3);
    const std::size_t end = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, end);
    const std::string_view rest = end == std::string_view::npos ? "" : after.substr(end);
    for (const char c : authority) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    }
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 address holds colons of its own, so the port is looked for only behind the
    // "]".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':') return std::nullopt;
            port = tail.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    // An empty port ("host:") is the default one, as browsers read it.
    while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
    // Leading zeros are gone by now: "00443" has become "443", which on https equals the default
    // and is dropped, while "0" keeps its digit and fails the range test. The five-character limit
    // keeps the sum within an int.
    if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        int value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return std::nullopt;
    }
    SplitUrl out;
    out.origin.reserve(scheme.size() + 3 + host.size() + 6);
    out.origin.append(scheme).append("://");
    for (const char c : host) out.origin += os::ascii_lower(c);
    if (!port.empty() && port != default_port) out.origin.append(":").append(port);
    out.rest = rest;
    return out;
}

}  // namespace

std::string web_origin(std::string_view url) {
    auto parts = split(url);
    return parts ? std::move(parts->origin) : std::string();
}

std::string canonical_url(std::string_view url) {
    auto parts = split(url);
    if (!parts) return {};
    // An authority with nothing after it is the root path, as a browser shows it.
    if (parts->rest.empty() || parts->rest[0] != '/') parts->origin += '/';
    return parts->origin.append(parts->rest);
}

bool same_web_origin(std::string_view a, std::string_view b) {
    const std::string first = web_origin(a);
    // Two refused URLs both give "", so without the empty test they would count as the same
    // origin.
    return !first.empty() && first == web_origin(b);
}

bool has_http_scheme(std::string_view url) {
    return starts_with_caseless(url, "http://") || starts_with_caseless(url, "https://");
}

bool valid_authority(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t length = end == std::string_view::npos ? std::string_view::npos : end - start;
    for (char c : url.substr(start, length)) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    return true;
}

}  // namespace zemlo::os
