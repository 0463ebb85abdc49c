/*
 * Wraps one libcurl handle for its whole life: the share is joined once at construction, while the
 * setup a reset clears is repeated through prepare_exchange, and http_origin gives the key by
 * which a handle is matched to a later URL.
 */
#include "download/http_connection.h"

#include "download/http_connection_share.h"
#include "download/http_task.h"
#include "download/http_transfer.h"
#include "platform/os/ascii_text.h"

namespace zemlo::download {

HttpConnection::HttpConnection(HttpConnectionShare* share) : share_(share) {
    http_transfer_global_init();
    easy_ = curl_easy_init();
    // curl_easy_reset, which starts every exchange, keeps the share.
    if (easy_ && share_) share_->join(easy_);
    piece_.resize(static_cast<std::size_t>(kHttpSegmentSize));
}

void HttpConnection::prepare_exchange() {
    if (easy_ && share_) share_->prepare(easy_);
}

HttpConnection::~HttpConnection() {
    if (easy_) curl_easy_cleanup(easy_);
}

std::string http_origin(std::string_view url) {
    std::string origin;
    std::size_t at = url.find("://");
    if (at == std::string_view::npos ||
        !(os::starts_with_caseless(url, "http://") || os::starts_with_caseless(url, "https://"))) {
        origin = "http://";
        at = 0;
    } else {
        at += 3;
        origin.append(url.substr(0, at));
    }
    const std::size_t end = url.find_first_of("/?#", at);
    origin.append(url.substr(at, end == std::string_view::npos ? url.size() - at : end - at));
    for (char& c : origin) c = os::ascii_lower(c);
    return origin;
}

}  // namespace zemlo::download
