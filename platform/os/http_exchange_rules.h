// The rules every HTTP exchange of Zemlo follows, written once for the three clients that make
// them: the program's and the page's requests (bridge/curl_transfer.h, behind HttpRequest and
// web_request), the download engine's probes and segments (download/http_transfer.h), and the
// second engine's walk along redirects (xldl/redirect_check.h). Each client keeps what is its
// own (its request headers, its connection reuse, the engine's rate limit and share).
//
// The rules: http and https only; redirects followed when the client follows them, at most
// kHttpMaxRedirects, and never from https down to plain http; the server's certificate and
// host name verified; a proxy only when one is named (an empty one is a direct connection,
// whatever the environment holds); the client's time-outs; no signals (the exchanges run on
// worker threads).
//
// Thread: any; the functions only set options of the handle they are given.
#pragma once

#include <curl/curl.h>

#include <string>

namespace zemlo::os {

inline constexpr long kHttpMaxRedirects = 10;

struct HttpExchangeRules {
    bool follow_redirects = true;
    long connect_timeout_ms = 0;  // 0: libcurl's own (300 s)
    long total_timeout_ms = 0;    // 0: none
    long stall_seconds = 0;       // no byte moving for this long ends the exchange; 0: never
    std::string proxy;            // empty: a direct connection
    std::string user_agent;       // empty: the client sends its own, or none
};

// Sets `rules` on `easy` (reset or new) for an exchange with `url`.
void apply_http_exchange_rules(CURL* easy, const std::string& url, const HttpExchangeRules& rules);

// Whether `url` is an https address (the scheme in any case).
bool is_https_url(const std::string& url);

}  // namespace zemlo::os
