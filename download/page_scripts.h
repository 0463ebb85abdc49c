// The five transfer-list page calls as script texts. A call is the function name, "(", each
// argument as a double-quoted JavaScript string literal, separated by ",", then ")". Values are
// escaped so that they arrive unchanged and can never end the literal or run script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/js_literal.h"

namespace zemlo::download {

using bridge::js_string_literal;

std::string add_list_script(std::string_view task_id, std::string_view filename,
                            std::string_view size, std::string_view filetype);
std::string set_status_script(std::string_view task_id, std::string_view code,
                              std::string_view label);
std::string set_progress_script(std::string_view task_id, std::int32_t percent);
std::string set_speed_script(std::string_view task_id, std::string_view speed);
std::string remove_item_script(std::string_view task_id);

}  // namespace zemlo::download
