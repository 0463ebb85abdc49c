/*
 * Turns the raw parameter record into a TaskRequest and judges it. read_task_request rejects
 * nothing; check_task_request reports the first problem found, in the order URL, file name, save
 * folder.
 */
#include "platform/xldl/task_request.h"

#include <algorithm>
#include <filesystem>

#include "platform/os/ascii_text.h"
#include "platform/os/text_codec.h"
#include "platform/xldl/target_claim.h"
#include "platform/xldl/xldl.h"

namespace zemlo::xldl {
namespace {

std::string text_field(xl::ConstBytes param, xl::Field field) {
    return os::utf16_to_utf8(xl::get_text(param, field));
}

bool has_control_character(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes of non-ASCII UTF-8 text could be negative and pass for control
        // characters.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

TaskRequest read_task_request(xl::ConstBytes param) {
    namespace p = xl::param;
    TaskRequest r;
    r.url = text_field(param, p::szTaskUrl);
    r.referer = os::one_line(text_field(param, p::szRefUrl));
    r.cookie = os::one_line(text_field(param, p::szCookies));
    r.filename = text_field(param, p::szFilename);
    r.save_path = text_field(param, p::szSavePath);
    // Flags carry their value in the low byte.
    r.resume = (xl::get_unsigned(param, p::IsResume) & 0xFF) != 0;
    // The record's flag is the negative of the field: a low byte of 0 allows renaming.
    r.auto_rename = (xl::get_unsigned(param, p::DisableAutoRename) & 0xFF) == 0;
    int connections = static_cast<int>(xl::get_unsigned(param, p::nReserved1) & 0xFF);
    // A low byte of 0 gives 1 connection, and 200 gives 16.
    r.connections = std::clamp(connections, 1, 16);
    return r;
}

std::int32_t check_task_request(const TaskRequest& request) {
    const std::string& url = request.url;
    bool scheme_ok = os::starts_with_caseless(url, "http://") ||
                     os::starts_with_caseless(url, "https://") ||
                     os::starts_with_caseless(url, "ftp://");
    if (!scheme_ok || has_control_character(url)) return XLDL_FAIL_BAD_URL;
    const std::string& name = request.filename;
    if (!name.empty() && (name == "." || name == ".." || name.find('/') != std::string::npos ||
                          has_control_character(name))) {
        return XLDL_FAIL_BAD_FILENAME;
    }
    if (request.save_path.empty() || has_control_character(request.save_path)) {
        return XLDL_FAIL_BAD_SAVE_PATH;
    }
    return 0;
}

// Uses the same shortening as claim_target, so the path matches its first candidate, not a
// numbered one. The name should have passed check_task_request, since an absolute one would
// replace the save folder in the join.
std::string nominal_path(const TaskRequest& request) {
    if (request.filename.empty()) return {};
    return (std::filesystem::path(request.save_path) / target_name(request.filename)).string();
}

}  // namespace zemlo::xldl
