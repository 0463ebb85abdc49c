#include "download/page_scripts.h"

#include <initializer_list>

namespace zemlo::download {
namespace {

std::string call(std::string_view function, std::initializer_list<std::string_view> args) {
    std::string script(function);
    script += '(';
    bool first = true;
    for (std::string_view arg : args) {
        if (!first) script += ',';
        first = false;
        script += js_string_literal(arg);
    }
    script += ')';
    return script;
}

}  // namespace

std::string add_list_script(std::string_view task_id, std::string_view filename,
                            std::string_view size, std::string_view filetype) {
    return call("download_home.add_list", {task_id, filename, size, filetype});
}

std::string set_status_script(std::string_view task_id, std::string_view code,
                              std::string_view label) {
    return call("download_home.set_status", {task_id, code, label});
}

std::string set_progress_script(std::string_view task_id, std::int32_t percent) {
    return call("download_home.set_progress", {task_id, std::to_string(percent)});
}

std::string set_speed_script(std::string_view task_id, std::string_view speed) {
    return call("download_home.set_speed", {task_id, speed});
}

std::string remove_item_script(std::string_view task_id) {
    return call("download_home.remove_item", {task_id});
}

}  // namespace zemlo::download
