/*
 * Decides whether a signed request is acceptable, opens its body and seals the answer to it.
 * check() goes through user, time, nonce and body length in that order and stops at the first that
 * fails, leaving a short reason. A request that passes carries the user id, time and nonce it was
 * opened with, and seal_answer() needs that same request back to seal the answer to match.
 */
#include "service/signed_api.h"

#include "bridge/ajax_proxy.h"
#include "platform/os/byte_encoding.h"

namespace zemlo::service {
namespace {

constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kBlock = 16;

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto digit = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
                   digit(text[i + 2]) >= 0) {
            out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Walks the pairs between '&' signs and decodes each name before comparing it. In "a=1&b=2" the
// first pair ends at 3 and the next starts at 4. A missing field and an empty one both give an
// empty string.
std::string form_field(std::string_view body, std::string_view name) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return {};
}

SignedApi::SignedApi(bridge::SealSeparator separator, std::int64_t tolerance_seconds,
                     std::size_t nonce_capacity)
    : separator_(separator),
      tolerance_(tolerance_seconds),
      nonces_(tolerance_seconds, nonce_capacity) {}

SignedCheck SignedApi::check(std::string_view cookie_header, std::string_view time_header,
                             std::string_view http_body, bool known_user, std::int64_t now) {
    SignedCheck result;
    SignedRequest& request = result.request;
    request.user_id = bridge::user_id_from_cookie(cookie_header);
    if (request.user_id.empty() || !known_user) {
        result.reason = "user";
        return result;
    }
    // Twelve digits fit in 64 bits with room to spare, so the parsed time cannot overflow. With a
    // tolerance of 300 and `now` at 10000, times from 9700 to 10300 pass, both ends included.
    const bool digits = !time_header.empty() && time_header.size() <= 12 &&
                        time_header.find_first_not_of("0123456789") == std::string_view::npos;
    request.time = digits ? os::parse_int64(time_header) : 0;
    if (!digits || request.time < now - tolerance_ || request.time > now + tolerance_) {
        result.reason = "time";
        return result;
    }
    if (http_body.size() < kNonceSize ||
        http_body.substr(0, kNonceSize).find('\0') != std::string_view::npos) {
        result.reason = "nonce";
        return result;
    }
    request.nonce = std::string(http_body.substr(0, kNonceSize));
    const std::string_view sealed = http_body.substr(kNonceSize);
    if (sealed.size() % kBlock != 0) {
        result.reason = "body";
        return result;
    }
    // The nonce is presented to the memory after the other checks, so a request refused above
    // takes up no place there. The lock covers just this call; opening the payload runs outside
    // it.
    NonceMemory::Admission admission;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        admission = nonces_.admit(request.nonce, request.time, now);
    }
    switch (admission) {
        case NonceMemory::Admission::kAdmitted:
            break;
        case NonceMemory::Admission::kStale:
            result.reason = "time";
            return result;
        case NonceMemory::Admission::kReplayed:
            result.reason = "nonce";
            return result;
        case NonceMemory::Admission::kFull:
            result.reason = "full";
            return result;
    }
    // Nothing after the nonce is a valid request without a body: zero bytes pass the block check
    // and request.body stays empty.
    if (!sealed.empty()) {
        request.body = bridge::open_payload(request.user_id, request.time, request.nonce, sealed,
                                            separator_);
    }
    result.accepted = true;
    return result;
}

std::string SignedApi::seal_answer(const SignedRequest& request, std::string_view answer) const {
    return bridge::seal_payload(request.user_id, request.time, request.nonce, answer, separator_);
}

}  // namespace zemlo::service
