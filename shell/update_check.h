// The update check: once at start-up the client asks the service whether a newer client
// exists and, when there is one, which page to download it from and what is new. The check
// runs on a thread of its own, so start-up never waits for the service; the answer is acted
// on when it arrives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/web_request.h"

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

// The request's options: POST with update_check_body and the time-out 0, that is 15 seconds
// for resolving and connecting and 15 seconds for the longest stall.
bridge::WebRequestOptions update_check_options(std::string_view version);

// Sends the request and reads the answer; blocks until the exchange completes or fails. A
// failed exchange offers no update.
UpdateOffer check_for_update(std::string_view base_url, std::string_view version);

// Runs check_for_update on a thread of its own. `on_answer` runs once, on that thread, with the
// offer (a failed check's offers no update); it must carry the work to the user-interface
// thread.
//
// Thread: created and destroyed on one thread. The destructor waits for the check to end,
// which its time-out bounds.
class UpdateCheckThread {
  public:
    UpdateCheckThread(std::string base_url, std::string version,
                      std::function<void(const UpdateOffer&)> on_answer);
    ~UpdateCheckThread();
    UpdateCheckThread(const UpdateCheckThread&) = delete;
    UpdateCheckThread& operator=(const UpdateCheckThread&) = delete;

  private:
    std::thread thread_;
};

// True for an http or https address: only such a page is handed to the desktop to open.
bool is_web_address(std::string_view url);

}  // namespace zemlo
