// The nonces of accepted signed requests, kept for as long as a replay of their request could
// still pass the time check: a nonce with request time t is remembered while t is no older
// than the tolerance before the newest clock reading seen. Requests older than that are
// refused outright, so a forgotten nonce can never be accepted again, even when the clock
// steps back. The memory has a fixed capacity; when it is full, new requests are refused
// until nonces expire; a remembered nonce is never dropped early.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

namespace zemlo::service {

class NonceMemory {
  public:
    enum class Admission {
        kAdmitted,  // new nonce, now remembered
        kReplayed,  // the nonce is remembered: a replay
        kStale,     // the request time is older than anything the memory still vouches for
        kFull,      // the memory holds `capacity` nonces that have not expired
    };

    NonceMemory(std::int64_t tolerance_seconds, std::size_t capacity);

    // Admits `nonce` of a request made at `time`, with the service's clock at `now`.
    Admission admit(const std::string& nonce, std::int64_t time, std::int64_t now);

    std::size_t size() const { return seen_.size(); }

  private:
    std::int64_t tolerance_;
    std::size_t capacity_;
    // Request times below this are refused; nonces of such times are forgotten. It only rises.
    std::int64_t floor_;
    std::unordered_set<std::string> seen_;
    std::set<std::pair<std::int64_t, std::string>> by_time_;  // (request time, nonce)
};

}  // namespace zemlo::service
