// The service side of the signed requests (the client's side is bridge/ajax_proxy): the
// client POSTs a 16-byte nonce followed by the request body sealed under a key derived from
// the user id (cookie "user_id"), the request time (header X-Time) and the nonce; the service
// checks the three, opens the body, and seals its JSON answer under the same key and IV.
//
// Thread-safe: the nonce memory has its own mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "bridge/sealed_payload.h"

namespace zemlo::service {

struct SignedRequest {
    std::string user_id;
    std::int64_t time = 0;
    std::string nonce;  // 16 bytes
    std::string body;   // the opened body text; empty when none was sent
};

struct SignedCheck {
    bool accepted = false;
    std::string reason;  // why a request was refused: "user", "time", "nonce" or "body"
    SignedRequest request;
};

class SignedApi {
  public:
    // `now` gives the service's request time the way the client computes it (seconds of the
    // local clock taken as UTC+8); a request more than `tolerance` seconds away is refused.
    SignedApi(bridge::SealSeparator separator, std::int64_t tolerance_seconds);

    // Checks a request: `known_user` says whether the cookie's user id belongs to a user;
    // the time must be within the tolerance of `now`; the nonce must be 16 non-zero bytes
    // not seen in an accepted request before; the sealed body must be whole blocks.
    SignedCheck check(std::string_view cookie_header, std::string_view time_header,
                      std::string_view http_body, bool known_user, std::int64_t now);

    // `answer` sealed for the request.
    std::string seal_answer(const SignedRequest& request, std::string_view answer) const;

  private:
    // Forgets nonces once the tolerance makes their requests too old to be replayed.
    static constexpr std::size_t kNonceMemory = 100000;

    bridge::SealSeparator separator_;
    std::int64_t tolerance_;
    std::mutex mutex_;  // guards seen_ and order_
    std::set<std::string> seen_;
    std::deque<std::pair<std::int64_t, std::string>> order_;  // (time, nonce), oldest first
};

// The form fields of a request body "a=1&b=%E4%B8%AD" ("+" is a space); a field without "="
// has an empty value. Later fields of the same name are ignored.
std::string form_field(std::string_view body, std::string_view name);

}  // namespace zemlo::service
