/*
 * Runs one HTTP exchange at a time over the curl transfer it owns. Opening checks and normalizes
 * the URL and resets the per-request state, the setters collect header fields, sending hands the
 * assembled request to the transfer and keeps status and headers, and the body is fetched later on
 * demand. Flags order the stages: setters and send need an opened request, and the body needs a
 * sent one with a non-zero status.
 */
#include "bridge/http_request.h"

#include <curl/curl.h>

#include "bridge/curl_transfer.h"
#include "bridge/http_text.h"
#include "platform/os/ascii_text.h"
#include "platform/os/web_origin.h"

namespace zemlo::bridge {
namespace {

struct UrlFree {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};

}  // namespace

HttpRequest::HttpRequest() : transfer_(std::make_unique<detail::CurlTransfer>()) {}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::open(std::string_view method, std::string_view url) {
    if (!transfer_->valid() || !valid_method(method)) return false;
    std::string full(url);
    if (!os::has_http_scheme(full)) full = "http://" + full;
    if (!os::valid_authority(full)) return false;
    // Encoding comes before parsing because curl's URL parser refuses control bytes and plain
    // spaces. The unencoded text is what url() reports; the encoded one goes to the transfer.
    const std::string wire = percent_encode_target(full);

    std::unique_ptr<CURLU, UrlFree> parts(curl_url());
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, wire.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    const bool secure = os::equals_caseless(scheme, "https");
    // curl allocated this text, so curl must free it, and only after the comparison above has read
    // it.
    curl_free(scheme);

    // Each check that can fail lies above this point, so a rejected URL leaves the earlier
    // exchange and its unread body in place.
    transfer_->abandon();
    url_ = std::move(full);
    wire_url_ = wire;
    scheme_ = secure ? 2 : 1;
    method_ = upper_ascii(method);
    if (method_.empty()) method_ = "GET";
    // Uses the default-header setting in force at this moment: an empty POST gets its Content-Type
    // only if the setting is on both here and in send.
    is_post_ = add_default_headers_ && method_ == "POST";
    headers_.clear();
    opened_ = true;
    sent_ = false;
    status_code_ = 0;
    response_headers_.clear();
    content_length_ = 0;
    body_.reset();
    return true;
}

bool HttpRequest::set_header(std::string_view name, std::string_view value) {
    if (!opened_ || !valid_header_name(name) || !valid_header_value(value)) return false;
    for (auto& [n, v] : headers_) {
        if (os::equals_caseless(n, name)) {
            v.assign(value);
            return true;
        }
    }
    headers_.emplace_back(std::string(name), std::string(value));
    return true;
}

bool HttpRequest::set_cookie(std::string_view cookie) {
    if (!opened_ || !valid_header_value(cookie)) return false;
    if (cookie.empty()) {
        std::erase_if(headers_,
                      [](const auto& h) { return os::equals_caseless(h.first, "Cookie"); });
        return true;
    }
    return set_header("Cookie", cookie);
}

bool HttpRequest::send(std::string_view body) {
    if (!opened_) return false;
    detail::TransferSpec spec;
    spec.method = method_;
    spec.url = wire_url_;
    spec.header_separator = ":";
    auto has = [this](std::string_view name) {
        for (const auto& h : headers_) {
            if (os::equals_caseless(h.first, name)) return true;
        }
        return false;
    };
    // Stands outside the default-header switch, so the agent goes out even with the defaults off,
    // unless the caller set one.
    if (!has("User-Agent")) spec.headers.emplace_back("User-Agent", std::string(kAgent));
    spec.headers.insert(spec.headers.end(), headers_.begin(), headers_.end());
    if (add_default_headers_) {
        if (!has("Accept")) spec.headers.emplace_back("Accept", "*/*");
        if (!has("Accept-Language")) spec.headers.emplace_back("Accept-Language", "zh-cn");
        if (!has("Cache-Control")) spec.headers.emplace_back("Cache-Control", "no-cache");
        if ((is_post_ || !body.empty()) && !has("Content-Type")) {
            spec.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        }
    }
    spec.body.assign(body);
    spec.send_body = !body.empty() || method_ == "POST" || method_ == "PUT";

    // Marked as sent and the old body dropped before the attempt, so a failed start cannot leave
    // an earlier response readable.
    sent_ = true;
    body_.reset();
    if (!transfer_->start(spec)) {
        status_code_ = 0;
        response_headers_.clear();
        content_length_ = 0;
        return false;
    }
    status_code_ = transfer_->status();
    response_headers_ = transfer_->header_block();
    content_length_ = content_length_of(response_headers_);
    return true;
}

std::string HttpRequest::response_body(std::size_t max_bytes) {
    // A length of -1, no such header, still goes on to read; only 0 skips the transfer.
    if (!sent_ || status_code_ == 0 || content_length_ == 0) return std::string();
    if (!body_) {
        // A failed read is kept as empty text too, so a later call with a larger max_bytes does
        // not try again.
        body_ = transfer_->read_body(max_bytes).value_or(std::string());
    }
    return *body_;
}

std::string HttpRequest::error_text() const { return transfer_->error_text(); }

}  // namespace zemlo::bridge
