#include "download/page_scripts.h"

#include <cstdio>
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

std::string js_string_literal(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
            continue;
        }
        // U+2028 and U+2029 end a line in JavaScript source: E2 80 A8 and E2 80 A9 in UTF-8.
        if (byte == 0xE2 && i + 2 < value.size() && value[i + 1] == '\x80' &&
            (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
            out += value[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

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
