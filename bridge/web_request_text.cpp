/*
 * Edits request header and cookie text and turns it into lists of name and value pairs. Header
 * text is split at CRLF by one shared line walker, which serves name normalisation, the parsing
 * into a list and the search of a response for cookies. Header lists and cookie lists have the
 * same type but different rules for equal names: headers match in any letter case, cookies only
 * exactly. Nothing is kept between calls, so each result depends on the arguments alone.
 */
#include "bridge/web_request_text.h"

#include "bridge/http_text.h"
#include "bridge/web_request.h"
#include "platform/os/ascii_text.h"

namespace zemlo::bridge {
namespace {

constexpr std::string_view kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// True when `text` contains `needle`, letters compared without regard to case.
bool icontains(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (os::starts_with_caseless(text.substr(i), needle)) return true;
    }
    return false;
}

// Calls `fn` for each CRLF-separated line of `text`.
template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
    // Empty text still gives one call with an empty line, and text ending in CRLF gives a last
    // empty line, so callbacks must cope with those. A lone CR or LF does not split and stays
    // inside the line.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, end - start));
        start = end + 2;
    }
}

}  // namespace

void put_header(HeaderList& list, std::string_view name, std::string_view value) {
    for (auto& [n, v] : list) {
        if (os::equals_caseless(n, name)) {
            // Only the value changes; the entry keeps the spelling of the name it was first added
            // with.
            v.assign(value);
            return;
        }
    }
    list.emplace_back(std::string(name), std::string(value));
}

std::string without_cookie_prefix(std::string_view cookies) {
    constexpr std::string_view kPrefix = "Cookie:";
    std::string out;
    std::size_t start = 0;
    for (;;) {
        // The match is exact in letter case. "Cookie: a=1" leaves " a=1", and the final trim makes
        // that "a=1".
        const std::size_t at = cookies.find(kPrefix, start);
        out.append(cookies.substr(
            start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + kPrefix.size();
    }
    return std::string(os::trim_blanks(out));
}

namespace {

// Adds the "name=value" pairs of a ";"-separated cookie text to `pairs`, keeping one entry
// per name (the last value, at the first place).
void add_cookie_pairs(HeaderList& pairs, std::string_view text) {
    std::size_t start = 0;
    // With "a=1;" the second pass starts at 4, the size, and sees an empty pair, which is skipped.
    // The end is then 4 and start becomes 5, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = os::trim_blanks(text.substr(start, end - start));
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            // Without "=", eq is npos and the whole pair becomes the name with an empty value, so
            // "a" is later written out as "a=".
            const std::string_view name = os::trim_blanks(pair.substr(0, eq));
            const std::string_view value = eq == std::string_view::npos
                                               ? std::string_view()
                                               : os::trim_blanks(pair.substr(eq + 1));
            bool replaced = false;
            for (auto& [n, v] : pairs) {
                if (n == name) {
                    v.assign(value);
                    replaced = true;
                    break;
                }
            }
            if (!replaced) pairs.emplace_back(std::string(name), std::string(value));
        }
        start = end + 1;
    }
}

}  // namespace

std::string_view web_method_name(int method) {
    switch (method) {
        case kWebPost:
            return "POST";
        case kWebHead:
            return "HEAD";
        case kWebPut:
            return "PUT";
        case kWebOptions:
            return "OPTIONS";
        case kWebDelete:
            return "DELETE";
        case kWebTrace:
            return "TRACE";
        case kWebConnect:
            return "CONNECT";
        default:
            return "GET";
    }
}

std::optional<long> web_timeout_ms(int timeout) {
    if (timeout == -1) return std::nullopt;
    // Zero and negatives other than -1 fall back to 15 seconds; positive values are seconds, so 30
    // gives 30000.
    if (timeout < 1) return 15000L;
    return static_cast<long>(timeout) * 1000L;
}

std::string complete_header_text(std::string_view headers, std::string_view url, int method) {
    std::string out(headers);
    auto add = [&out](std::string_view name, std::string_view value) {
        // The colon keeps "Accept-Language: en" from counting as "Accept". The search covers the
        // whole text, including lines added by earlier calls.
        if (icontains(out, std::string(name) + ":")) return;
        // With empty headers the result starts with CRLF; header_lines and normalise_header_names
        // both drop the empty line this makes.
        out += "\r\n";
        out += name;
        out += ": ";
        out += value;
    };
    add("Accept", "*/*");
    add("Referer", url);
    add("Accept-Language", "zh-cn");
    add("User-Agent", kDefaultAgent);
    if (method == kWebPost) add("Content-Type", "application/x-www-form-urlencoded");
    return out;
}

std::string normalise_header_names(std::string_view headers) {
    std::string out;
    bool first = true;
    for_each_line(headers, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string name(line.substr(0, colon));
        bool part_start = true;
        for (char& c : name) {
            if (c == '-') {
                part_start = true;
                continue;
            }
            if (part_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // Any character ends the start of a part, not just a letter: "x-1ab" becomes "X-1ab".
            part_start = false;
        }
        // The separator goes only between kept lines, so a dropped line leaves no gap.
        if (!first) out += "\r\n";
        first = false;
        out += name;
        out += line.substr(colon);
    });
    return out;
}

std::optional<HeaderList> header_lines(std::string_view headers) {
    HeaderList list;
    bool ok = true;
    for_each_line(headers, [&](std::string_view line) {
        // for_each_line cannot be stopped early, so after a failure the remaining lines are passed
        // over here.
        if (!ok || line.empty()) return;
        // Checked before the colon is looked for, so a bad line without a colon also fails the
        // whole text.
        if (!valid_header_value(line)) {
            ok = false;
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = os::trim_blanks(line.substr(0, colon));
        const std::string_view value = os::trim_blanks(line.substr(colon + 1));
        if (name.empty()) {
            ok = false;
            return;
        }
        // Skipping leaves an earlier entry alone: "Connection: close" followed by "Connection:
        // keep-alive" keeps "close".
        if (os::equals_caseless(name, "Connection") && os::equals_caseless(value, "keep-alive"))
            return;
        put_header(list, name, value);
    });
    if (!ok) return std::nullopt;
    return list;
}

std::string response_cookies(std::string_view cookies, std::string_view header_block, bool merge) {
    HeaderList pairs;
    if (merge) add_cookie_pairs(pairs, cookies);
    for_each_line(header_block, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !os::equals_caseless(os::trim_blanks(line.substr(0, colon)), "Set-Cookie")) {
            return;
        }
        // Only the pair before the first ";" is the cookie; the rest are its attributes.
        std::string_view value = line.substr(colon + 1);
        value = value.substr(0, value.find(';'));
        add_cookie_pairs(pairs, value);
    });
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Dropped only after merging, so that a deletion first overwrites the old value: cookies
        // "a=1; b=2" with "Set-Cookie: a=deleted; path=/" give "b=2".
        if (value == "deleted") continue;
        if (!out.empty()) out += "; ";
        out += name;
        out += "=";
        out += value;
    }
    return out;
}

}  // namespace zemlo::bridge
