// Whether the program has a display to open its windows on, asked before the application
// object exists: without one, Qt would end the program with an abort and a message about its
// platform plugin; the program says instead, in one line, what is missing.
#pragma once

#include <optional>
#include <string>

namespace zemlo {

// Why no window can open ("" never); nullopt when a display answers (an X server at DISPLAY
// or a Wayland compositor's socket at WAYLAND_DISPLAY), or when QT_QPA_PLATFORM names a
// platform that needs neither.
std::optional<std::string> missing_display();

}  // namespace zemlo
