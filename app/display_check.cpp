/*
 * Finds out whether a display can be reached and, if not, builds the message that says why. A
 * QT_QPA_PLATFORM that starts with neither xcb nor wayland ends the check at once. Otherwise
 * Wayland is tried before X, and one answer is enough.
 */
#include "app/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zemlo {

namespace {

// Unset and empty variables look the same to the callers. The view points into the environment, so
// it holds only while the variable is unchanged.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Looks for the socket without connecting to it. A relative name is resolved against
// XDG_RUNTIME_DIR: wayland-0 with /run/user/1000 gives /run/user/1000/wayland-0. An absolute path
// is used as it is.
bool wayland_answers(std::string_view display) {
    namespace fs = std::filesystem;
    fs::path socket(display);
    if (socket.is_relative()) {
        const std::string_view runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        socket = fs::path(runtime) / socket;
    }
    // With an error code a missing or unreadable path gives false instead of an exception.
    std::error_code ec;
    return fs::is_socket(socket, ec);
}

bool x_server_answers(std::string_view display) {
    xcb_connection_t* connection = xcb_connect(std::string(display).c_str(), nullptr);
    // xcb_connect() does not return null on failure, so the error state has to be asked; a failed
    // connection must be disconnected too, to free it.
    const bool answered = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answered;
}

}  // namespace

std::optional<std::string> missing_display() {
    const std::string_view platform = environment("QT_QPA_PLATFORM");
    // offscreen, vnc, eglfs and the like draw without a desktop.
    if (!platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland")) {
        return std::nullopt;
    }
    const std::string_view wayland = environment("WAYLAND_DISPLAY");
    const std::string_view x = environment("DISPLAY");
    if (!wayland.empty() && wayland_answers(wayland)) return std::nullopt;
    if (!x.empty() && x_server_answers(x)) return std::nullopt;
    if (wayland.empty() && x.empty()) {
        return std::string("没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置），无法打开窗口");
    }
    // Names only the variables that are set; with both, for example,
    // WAYLAND_DISPLAY=wayland-0、DISPLAY=:0.
    std::string shown;
    if (!wayland.empty()) shown += "WAYLAND_DISPLAY=" + std::string(wayland);
    if (!x.empty()) shown += (shown.empty() ? "" : "、") + std::string("DISPLAY=") + std::string(x);
    return "连接不上图形显示（" + shown + "），无法打开窗口";
}

}  // namespace zemlo
