// The program's desktop entry as the desktop knows it: the id of the menu entry the package
// installs (org.zemlo.Zemlo.desktop), which names the program to the notification server and
// to the dock.
#pragma once

namespace zemlo {

// The desktop entry's id without ".desktop" (the notifications' "desktop-entry" hint).
inline constexpr const char* kDesktopEntryId = "org.zemlo.Zemlo";
// The launcher entry's name of the program's icon in the dock.
inline constexpr const char* kDesktopEntryUri = "application://org.zemlo.Zemlo.desktop";

}  // namespace zemlo
