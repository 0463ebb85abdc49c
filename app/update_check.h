// The update check: once at start-up the client asks the service whether a newer client
// exists and, when there is one, which page to download it from and what is new.
#pragma once

#include <string>
#include <string_view>

namespace zemlo {

struct UpdateOffer {
    bool available = false;  // the answer's `code` read as text is "1"
    std::string page_url;    // `data.go_url`
    std::string notice;      // `data.notice`, the release notes
};

// The request: POST to `base_url` + "/client/check_update" with the body "type=win&ver=" and
// the version.
std::string update_check_url(std::string_view base_url);
std::string update_check_body(std::string_view version);

// Reads the service's answer (a JSON object in UTF-8). Anything that is not JSON, or lacks
// `code`, or has another `code`, offers no update.
UpdateOffer parse_update_answer(std::string_view answer);

// Sends the request and reads the answer; blocks until the exchange completes or fails. A
// failed exchange offers no update.
UpdateOffer check_for_update(std::string_view base_url, std::string_view version);

// True for an http or https address: only such a page is handed to the desktop to open.
bool is_web_address(std::string_view url);

}  // namespace zemlo
