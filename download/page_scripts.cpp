/*
 * Builds the text of the transfer list's page calls and runs none of them; the caller passes the
 * returned script on to the page. Argument order here is the page function's parameter order.
 */
#include "download/page_scripts.h"

namespace zemlo::download {

using bridge::js_call_double_quoted;

std::string add_list_script(std::string_view task_id, std::string_view filename,
                            std::string_view size, std::string_view filetype) {
    return js_call_double_quoted("download_home.add_list", {task_id, filename, size, filetype});
}

std::string set_status_script(std::string_view task_id, std::string_view code,
                              std::string_view label) {
    return js_call_double_quoted("download_home.set_status", {task_id, code, label});
}

std::string set_progress_script(std::string_view task_id, std::int32_t percent) {
    // The percentage travels as decimal text and is not clamped here, so 42 reaches the page as
    // the string "42", not as a number.
    return js_call_double_quoted("download_home.set_progress", {task_id, std::to_string(percent)});
}

std::string set_speed_script(std::string_view task_id, std::string_view speed) {
    return js_call_double_quoted("download_home.set_speed", {task_id, speed});
}

std::string remove_item_script(std::string_view task_id) {
    return js_call_double_quoted("download_home.remove_item", {task_id});
}

}  // namespace zemlo::download
