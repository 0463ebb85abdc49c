/*
 * Asks the update service whether a new version is offered and turns its JSON answer into an
 * UpdateOffer. check_for_update builds the address and the options, sends the request and parses
 * the body; UpdateCheckThread runs that on its own thread and passes on the result. A bad status,
 * an empty or unreadable body and a code other than "1" all end in a default UpdateOffer.
 */
#include "shell/update_check.h"

#include "bridge/json_reader.h"
#include "bridge/web_request.h"
#include "platform/os/ascii_text.h"

namespace zemlo {

std::string update_check_url(std::string_view base_url) {
    // The base URL ends in "/", so the path begins with two slashes, as the service expects.
    return std::string(base_url) + "/client/check_update";
}

std::string update_check_body(std::string_view version) {
    // The version goes into the form body unencoded, so it must not contain characters such as &
    // or =.
    return "type=win&ver=" + std::string(version);
}

UpdateOffer parse_update_answer(std::string_view answer) {
    UpdateOffer offer;
    bridge::JsonReader reader = bridge::JsonReader::create("da");
    if (!reader.parse(answer)) return offer;
    if (reader.get_text("code") != "1") return offer;
    // The code alone decides this; the address and the notice are copied without a check.
    offer.available = true;
    offer.page_url = reader.get_text("data.go_url");
    offer.notice = reader.get_text("data.notice");
    return offer;
}

bridge::WebRequestOptions update_check_options(std::string_view version) {
    bridge::WebRequestOptions options;
    options.method = bridge::kWebPost;
    options.text_body = update_check_body(version);
    options.timeout = 0;
    return options;
}

UpdateOffer check_for_update(std::string_view base_url, std::string_view version) {
    const bridge::WebResponse response =
        web_request(update_check_url(base_url), update_check_options(version));
    // No connection, an error status or an empty answer: no update.
    if (response.status < 200 || response.status >= 300 || response.body.empty()) return {};
    return parse_update_answer(response.body);
}

// The thread starts inside the constructor and owns its copies of the texts and the callback.
// on_answer runs on that thread, and also when there is no update.
UpdateCheckThread::UpdateCheckThread(std::string base_url, std::string version,
                                     std::function<void(const UpdateOffer&)> on_answer)
    : thread_([base_url = std::move(base_url), version = std::move(version),
               on_answer = std::move(on_answer)] {
          on_answer(check_for_update(base_url, version));
      }) {}

UpdateCheckThread::~UpdateCheckThread() {
    // Waits for the request and the callback to finish, so whatever on_answer uses must outlive
    // this object.
    if (thread_.joinable()) thread_.join();
}

bool is_web_address(std::string_view url) {
    // A scheme alone is no address.
    return (os::starts_with_caseless(url, "http://") && url.size() > 7) ||
           (os::starts_with_caseless(url, "https://") && url.size() > 8);
}

}  // namespace zemlo
