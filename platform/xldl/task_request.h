// What a task of the engine is created from: the texts and flags of an `XlTaskParam`,
// converted to UTF-8, and the checks a request must pass before any transfer or path is built
// from it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/xldl/xl_records.h"

namespace zemlo::xldl {

struct TaskRequest {
    std::string url;
    std::string referer;
    std::string cookie;  // CR and LF replaced by blanks: it becomes one header line
    std::string filename;
    std::string save_path;
    bool resume = true;
    bool auto_rename = true;  // a file that exists is never overwritten either way
    int connections = 1;      // 1 to 16, from nReserved1

    friend bool operator==(const TaskRequest&, const TaskRequest&) = default;
};

// Reads an XlTaskParam of xl::param::kSize bytes.
TaskRequest read_task_request(xl::ConstBytes param);

// 0 when the request can be handed to the transfer library, else one of the XLDL_FAIL_ codes:
// the URL must be http, https or ftp without control characters; the file name must be
// empty (the server names the file) or one path component; the save folder must be given.
std::int32_t check_task_request(const TaskRequest& request);

// The path the request names (save folder + the name the engine writes for its file name,
// target_claim.h), or empty when the name is empty.
std::string nominal_path(const TaskRequest& request);

}  // namespace zemlo::xldl
