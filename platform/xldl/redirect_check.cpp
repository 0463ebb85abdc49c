/*
 * Requests a URL hop by hop on one libcurl handle and reports where the chain ends.
 * check_redirects fixes the first URL's origin, then for each hop resets the handle, sets it up
 * for the current URL, performs the request and either stops or moves result.url on. url_origin
 * gives the comparison that decides, per hop and again at the end, whether the cookie belongs
 * there.
 */
#include "platform/xldl/redirect_check.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/os/ascii_text.h"
#include "platform/os/http_exchange_rules.h"

namespace zemlo::xldl {
namespace {

std::string lower(const char* text) {
    std::string out(text);
    for (char& c : out) c = os::ascii_lower(c);
    return out;
}

// Accepting 0 of the delivered bytes makes libcurl return CURLE_WRITE_ERROR, so the hop loop has
// to count that code as an answer.
size_t drop_body(char*, size_t, size_t, void*) { return 0; }  // ends the exchange at once

// A non-zero return makes libcurl give up the transfer, and its error code then ends the walk. An
// empty function is not called.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::function<bool()>*>(user);
    return (*abort && (*abort)()) ? 1 : 0;
}

}  // namespace

// CURLU_DEFAULT_PORT fills in an unwritten port, so https without a port and https with 443 give
// equal strings.
std::string url_origin(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return {};
    std::string origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            const std::string s = lower(scheme);
            if (s == "http" || s == "https") {
                origin = s + "://" + lower(host) + ":" + port;
            }
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

RedirectCheck check_redirects(const std::string& url, const std::string& cookie,
                              const RedirectCheckOptions& options,
                              const std::function<bool()>& abort) {
    RedirectCheck result;
    result.url = url;
    const std::string origin = url_origin(url);
    if (origin.empty()) return result;  // ftp: nothing to check
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* easy = curl_easy_init();
    if (!easy) return result;
    for (int hop = 0; hop < os::kHttpMaxRedirects; ++hop) {
        // Drops the last hop's options, including the pointer to its freed header list, but keeps
        // live connections for reuse.
        curl_easy_reset(easy);
        // Each hop is one exchange: the walk itself decides where to go next.
        os::HttpExchangeRules rules;
        rules.follow_redirects = false;
        // The limit holds per hop, not for the walk: 30 seconds become 30000 ms for each request.
        rules.total_timeout_ms = options.timeout_seconds * 1000;
        os::apply_http_exchange_rules(easy, result.url, rules);
        curl_easy_setopt(easy, CURLOPT_RANGE, "0-0");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop_body);
        // Without this libcurl does not call the progress function, and abort would go unheard.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &abort);
        if (!options.ca_file.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_slist* headers = nullptr;
        if (!cookie.empty() && url_origin(result.url) == origin) {
            headers = curl_slist_append(headers, ("Cookie: " + cookie).c_str());
        }
        // libcurl keeps only the pointer, so the list must live until the request is done. A null
        // list adds no headers.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        const CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        // The string belongs to the handle, so it is copied before the next reset or cleanup.
        const std::string next = location ? location : "";
        curl_slist_free_all(headers);
        // No answer (or an aborted one): the library tries the URL reached so far itself.
        if ((code != CURLE_OK && code != CURLE_WRITE_ERROR) || status < 300 || status > 399 ||
            next.empty()) {
            break;
        }
        if (os::is_https_url(result.url) && !os::is_https_url(next)) {
            // result.url stays at the last https URL; the next one is never requested.
            result.downgrade = true;
            break;
        }
        result.url = next;
    }
    curl_easy_cleanup(easy);
    result.same_origin = url_origin(result.url) == origin;
    return result;
}

}  // namespace zemlo::xldl
