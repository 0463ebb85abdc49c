/*
 * Puts one shared policy on a libcurl easy handle. libcurl copies the strings, so the URL and the
 * rules need not outlive the call. An option skipped for an empty or zero rule keeps the handle's
 * earlier setting, hence the need for a fresh or reset handle.
 */
#include "platform/os/http_exchange_rules.h"

#include "platform/os/ascii_text.h"

namespace zemlo::os {

bool is_https_url(const std::string& url) { return starts_with_caseless(url, "https://"); }

void apply_http_exchange_rules(CURL* easy, const std::string& url, const HttpExchangeRules& rules) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, is_https_url(url) ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, rules.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Set even when empty, because leaving it out would let libcurl take a proxy from the
    // environment variables.
    curl_easy_setopt(easy, CURLOPT_PROXY, rules.proxy.c_str());
    if (!rules.user_agent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, rules.user_agent.c_str());
    if (rules.connect_timeout_ms > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, rules.connect_timeout_ms);
    }
    if (rules.total_timeout_ms > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, rules.total_timeout_ms);
    if (rules.stall_seconds > 0) {
        // The two options work as a pair: the transfer ends once its speed stays under 1 byte per
        // second for stall_seconds.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, rules.stall_seconds);
    }
}

}  // namespace zemlo::os
