/*
 * Turns conditional and range headers into a status, an offset and a length, and builds the texts
 * that go with a file: dates, download names and content ranges. answer_file_request decides "not
 * modified" first, then whether If-Range lets the range count, and only then reads the range, so a
 * matching validator wins over a range. The parsers return nullopt for input they do not take, and
 * the request then goes on as if that header were absent. Nothing is kept between calls.
 */
#include "service/file_response.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/os/ascii_text.h"

namespace zemlo::service {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check refuses "12x";
    // signs, inner blanks and values beyond 64 bits fail too.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "0-99" sets both fields, "500-" only first, and "-500" only last. parse_single_range never
// returns a range with both empty.
struct ByteRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;  // with no first: the suffix length
};

// One "bytes=" range; nullopt when the header is malformed or holds several ranges.
std::optional<ByteRange> parse_single_range(std::string_view header) {
    header = os::trim_blanks(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size()) return std::nullopt;
    for (std::size_t i = 0; i < kUnit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != kUnit[i]) return std::nullopt;
    }
    header = os::trim_blanks(header.substr(kUnit.size()));
    if (header.find(',') != std::string_view::npos) return std::nullopt;
    const std::size_t dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    ByteRange range;
    const std::string_view first = os::trim_blanks(header.substr(0, dash));
    const std::string_view last = os::trim_blanks(header.substr(dash + 1));
    if (!first.empty()) {
        range.first = parse_number(first);
        if (!range.first) return std::nullopt;
    }
    if (!last.empty()) {
        range.last = parse_number(last);
        if (!range.last) return std::nullopt;
    }
    if (!range.first && !range.last) return std::nullopt;
    // A reversed range such as "9-5" counts as malformed, so it leads to the whole file and not to
    // 416.
    if (range.first && range.last && *range.last < *range.first) return std::nullopt;
    return range;
}

// Weak comparison of entity tags: "W/" prefixes are ignored.
bool none_match_hits(std::string_view list, std::string_view etag) {
    const auto opaque = [](std::string_view tag) {
        tag = os::trim_blanks(tag);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        return tag;
    };
    std::size_t start = 0;
    // With "<=" a trailing comma yields one last empty piece, which the empty check below passes
    // over. After the final piece, start is size + 1 and the loop ends.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view tag = os::trim_blanks(list.substr(start, comma - start));
        if (tag == "*" || (!tag.empty() && opaque(tag) == opaque(etag))) return true;
        start = comma + 1;
    }
    return false;
}

std::string content_range(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(size);
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            // Each byte of a UTF-8 character is escaped by itself: "é" is C3 A9 and becomes
            // "%C3%A9". The unsigned copy keeps both table indexes within 0 to 15.
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string attachment_disposition(std::string_view name) {
    std::string fallback;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u & 0xc0) == 0x80) continue;  // the rest of a character already replaced
        // CR and LF are not plain either, so a name cannot end the header line. "é.txt" becomes
        // "_.txt": the lead byte gives the "_" and the byte after it was skipped above.
        const bool plain = u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '%';
        fallback += plain ? c : '_';
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percent_encode(name);
}

std::vector<std::pair<std::string, std::string>> attachment_headers(std::string_view name) {
    return {{"Content-Disposition", attachment_disposition(name)},
            {"Content-Security-Policy", "sandbox"},
            {"X-Content-Type-Options", "nosniff"}};
}

std::string http_date(std::time_t time) {
    std::tm tm{};
    ::gmtime_r(&time, &tm);
    char text[40];
    // The names come from the tables because strftime would take them from the process locale. The
    // text is 29 characters for a four-digit year, the length parse_http_date asks for.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    text = os::trim_blanks(text);
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    // sscanf needs a terminated string, which a string_view does not promise. Scanning starts at
    // offset 5, just after the weekday and ", ".
    const std::string copy(text);
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(copy.c_str() + 5, "%2d %3s %4d %2d:%2d:%2d", &day, month, &year, &hour,
                    &minute, &second) != 6) {
        return std::nullopt;
    }
    int month_index = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(month, kMonths[i]) == 0) month_index = i;
    }
    if (month_index < 0) return std::nullopt;
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month_index;
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return ::timegm(&tm);
}

FileAnswer answer_file_request(const FileRequestHeaders& request, std::uint64_t size,
                               std::string_view etag, std::time_t modified) {
    FileAnswer whole{200, 0, size, {}};
    // A non-empty If-None-Match shuts out If-Modified-Since even when no tag matches. A date that
    // cannot be parsed is ignored.
    if (!request.if_none_match.empty()) {
        if (none_match_hits(request.if_none_match, etag)) return {304, 0, 0, {}};
    } else if (!request.if_modified_since.empty()) {
        const auto since = parse_http_date(request.if_modified_since);
        if (since && modified <= *since) return {304, 0, 0, {}};
    }
    if (request.range.empty()) return whole;
    if (!request.if_range.empty()) {
        const std::string_view validator = os::trim_blanks(request.if_range);
        // Strong comparison: a weak tag never matches.
        const bool current = validator.starts_with("\"") ? validator == etag
                                                          : validator == http_date(modified);
        if (!current) return whole;
    }
    const auto range = parse_single_range(request.range);
    if (!range) return whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (!range->first) {
        // The last n bytes; a suffix of 0 bytes is not satisfiable.
        if (*range->last == 0 || size == 0) return {416, 0, 0, "bytes */" + std::to_string(size)};
        // With size 1000, a suffix of 200 gives bytes 800 to 999, and a suffix of 5000 is cut to
        // the whole file. The check above has ruled out size 0, for which size - 1 would wrap
        // around.
        first = *range->last >= size ? 0 : size - *range->last;
        last = size - 1;
    } else {
        if (*range->first >= size) return {416, 0, 0, "bytes */" + std::to_string(size)};
        first = *range->first;
        // With size 1000, "900-4000" ends at 999: the length is 100, since both ends are
        // inclusive, and Content-Range is "bytes 900-999/1000".
        last = range->last && *range->last < size ? *range->last : size - 1;
    }
    return {206, first, last - first + 1, content_range(first, last, size)};
}

}  // namespace zemlo::service
