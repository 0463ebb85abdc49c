/*
 * Prepares and checks the texts of an HTTP request and reads the body length back from a response.
 * URL bytes that cannot stand in a request line are percent-encoded, methods and header parts are
 * tested for forbidden characters, and the header block is scanned line by line. The functions
 * share no state and work only on the text passed in.
 */
#include "bridge/http_text.h"

#include "platform/os/ascii_text.h"

namespace zemlo::bridge {
namespace {

// Where the path of `url` starts: just after the authority.
std::size_t target_start(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = url.find_first_of("/?#", authority);
    return end == std::string_view::npos ? url.size() : end;
}

}  // namespace

std::string percent_encode_target(std::string_view url) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::size_t start = target_start(url);
    std::string out(url.substr(0, start));
    for (char c : url.substr(start)) {
        const auto b = static_cast<unsigned char>(c);
        // A "%" is copied as it is, so a target that is already encoded is not encoded twice. Byte
        // 0xE4 becomes "%E4".
        if (b <= 0x20 || b >= 0x7F) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool valid_method(std::string_view method) {
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    for (char c : method) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool valid_header_name(std::string_view name) {
    // The length is given explicitly because the set contains a NUL, at which a plain literal
    // would end.
    return !name.empty() &&
           name.find_first_of(std::string_view(":\r\n\0", 4)) == std::string_view::npos;
}

bool valid_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::int64_t content_length_of(std::string_view header_block) {
    constexpr std::string_view kName = "content-length";
    std::size_t line = 0;
    while (line < header_block.size()) {
        std::size_t end = header_block.find("\r\n", line);
        // A last line without CRLF runs to the end of the block; the step past it then ends the
        // loop.
        if (end == std::string_view::npos) end = header_block.size();
        const std::string_view text = header_block.substr(line, end - line);
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = text.substr(0, colon);
            // A line that starts with a blank continues the previous one: no name.
            if (!os::is_blank(name.front()) && os::equals_caseless(os::trim_blanks(name), kName)) {
                return os::leading_integer(text.substr(colon + 1));
            }
        }
        line = end + 2;
    }
    return -1;
}

}  // namespace zemlo::bridge
