// The service side of the signed requests (the client's side is bridge/ajax_proxy): the
// client POSTs a 16-byte nonce followed by the request body sealed under a key derived from
// the user id (cookie "user_id"), the request time (header X-Time) and the nonce; the service
// checks the three, opens the body, and seals its JSON answer under the same key and IV.
//
// Thread-safe: the nonce memory has its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/sealed_payload.h"
#include "service/nonce_memory.h"

namespace zemlo::service {

struct SignedRequest {
    std::string user_id;
    std::int64_t time = 0;
    std::string nonce;  // 16 bytes
    std::string body;   // the opened body text; empty when none was sent
};

struct SignedCheck {
    bool accepted = false;
    // Why a request was refused: "user", "time", "nonce", "body", or "full" when the nonce
    // memory holds as many unexpired nonces as it can.
    std::string reason;
    SignedRequest request;
};

class SignedApi {
  public:
    static constexpr std::size_t kDefaultNonceCapacity = 100000;

    // `now` gives the service's request time the way the client computes it (seconds of the
    // local clock taken as UTC+8); a request more than `tolerance` seconds away is refused.
    // At most `nonce_capacity` nonces are remembered at once.
    SignedApi(bridge::SealSeparator separator, std::int64_t tolerance_seconds,
              std::size_t nonce_capacity = kDefaultNonceCapacity);

    // Checks a request: `known_user` says whether the cookie's user id belongs to a user;
    // the time must be within the tolerance of `now`; the nonce must be 16 non-zero bytes
    // not seen in an accepted request whose time is still within the tolerance; the sealed
    // body must be whole blocks.
    SignedCheck check(std::string_view cookie_header, std::string_view time_header,
                      std::string_view http_body, bool known_user, std::int64_t now);

    // `answer` sealed for the request.
    std::string seal_answer(const SignedRequest& request, std::string_view answer) const;

  private:
    bridge::SealSeparator separator_;
    std::int64_t tolerance_;
    std::mutex mutex_;  // guards nonces_
    NonceMemory nonces_;
};

// The form fields of a request body "a=1&b=%E4%B8%AD" ("+" is a space); a field without "="
// has an empty value. Later fields of the same name are ignored.
std::string form_field(std::string_view body, std::string_view name);

}  // namespace zemlo::service
