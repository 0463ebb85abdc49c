/*
 * Learns a resource's size, validator, digest and range support in at most four exchanges on one
 * connection. http_probe takes the first three from a HEAD answer or, when that is no success,
 * from a one-byte ranged GET, reading both through the same helpers. Once a size of two bytes or
 * more is known, it asks for byte 1 to test ranges, first with the validator and then, if needed,
 * without. The result is filled step by step, so an early return carries what is known by then.
 */
#include "download/http_probe.h"

#include <charconv>

#include "bridge/pattern.h"

namespace zemlo::download {
namespace {

constexpr std::string_view kLengthPattern = R"(Content-Length\s*:\s*([0-9]+))";
// Takes the total after the slash: "bytes 1-1/5000" gives 5000, while a total of "*" does not
// match and leaves the size unknown.
constexpr std::string_view kRangePattern = R"(Content-Range\s*:\s*bytes\s*[^\/]+\/([0-9]+))";

bool is_success(int status) { return status == 200 || status == 206; }

}  // namespace

std::optional<std::int64_t> http_length_from_headers(std::string_view pattern,
                                                     std::string_view headers) {
    bridge::Pattern matcher;
    bridge::PatternOptions options;
    options.case_sensitive = false;
    options.multi_line = true;
    options.all_matches = true;
    if (!matcher.run_pattern(pattern, headers, options) || matcher.match_count() == 0) {
        return std::nullopt;
    }
    const std::string digits = matcher.group_text(1, 1);
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 64 bits makes from_chars report an error, so such a length counts as none.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string http_validator(const HttpResponseHeaders& headers) {
    // A weak ETag begins with W/ instead of a quote and falls through to Last-Modified, because
    // If-Range demands a strong comparison.
    if (!headers.etag.empty() && headers.etag.front() == '"') return headers.etag;
    return headers.last_modified;
}

HttpProbeResult http_probe(HttpConnection& connection, const std::string& url,
                           const std::string& cookie, const HttpTransferLimits& limits,
                           const HttpAbortCheck& abort) {
    HttpProbeResult result;
    std::optional<std::int64_t> size;
    const HttpHeaderExchange head =
        http_header_exchange(connection, "HEAD", url, cookie, "", "", limits, abort);
    if (head.received && is_success(head.headers.status)) {
        size = http_length_from_headers(kLengthPattern, head.headers.block);
        result.validator = http_validator(head.headers);
        result.digest = sha256_from_headers(head.headers.block);
    } else {
        const HttpHeaderExchange get =
            http_header_exchange(connection, "GET", url, cookie, "1-1", "", limits, abort);
        if (!get.received || !is_success(get.headers.status)) {
            if (get.received) {
                result.status = get.headers.status;
                result.retry_after = get.headers.retry_after;
            }
            return result;
        }
        // In a 206 the Content-Length is that of the one-byte part, so reading it here would give
        // a size of 1.
        size = http_length_from_headers(get.headers.status == 206 ? kRangePattern : kLengthPattern,
                                        get.headers.block);
        result.validator = http_validator(get.headers);
        result.digest = sha256_from_headers(get.headers.block);
    }
    result.ok = true;
    if (!size) return result;
    result.size_known = true;
    result.file_size = *size;
    // With fewer than two bytes there is no byte 1 to ask for, so the test below could not
    // succeed.
    if (result.file_size < 2) return result;

    // Does the server honour byte ranges, and does it accept the validator in If-Range?
    auto range_honoured = [&](const std::string& if_range) {
        const HttpHeaderExchange check =
            http_header_exchange(connection, "GET", url, cookie, "1-1", if_range, limits, abort);
        // The total must equal the size found earlier, so a resource that changed between the
        // requests does not pass.
        std::int64_t first = 0, last = 0, total = 0;
        return check.received && check.headers.status == 206 &&
               parse_content_range(check.headers.content_range, first, last, total) && first == 1 &&
               last == 1 && total == result.file_size;
    };
    result.ranges = range_honoured(result.validator);
    // Without a validator the second request would only repeat the first.
    if (!result.ranges && !result.validator.empty()) {
        result.ranges = range_honoured("");
        // Cleared so that ranges is not reported together with a validator that failed the test.
        if (result.ranges) result.validator.clear();
    }
    return result;
}

}  // namespace zemlo::download
