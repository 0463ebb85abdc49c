// The main window's place and size kept across starts: the text of the `config` key
// `[system] main_window` ("left,top,width,height" in the desktop's logical pixels) and the rule
// that decides whether a kept place can be used again.
//
// A kept place is used only when the middle of the window's top bar lies in the available area
// of a screen there is now (the user can then see the window and drag it by its bar): a screen
// that was unplugged, or a smaller resolution, brings the window back centred on the primary
// screen. A kept size is bounded by that screen's area and never below the smallest size the
// window's layout allows.
//
// Thread: UI thread only.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <string_view>

namespace zemlo {

inline constexpr char kPlacementSection[] = "system";
inline constexpr char kPlacementKey[] = "main_window";

// "left,top,width,height".
std::string placement_text(const QRect& geometry);

// The rectangle of a kept text; nullopt for a malformed text (four integers, the size positive).
std::optional<QRect> parse_placement(std::string_view text);

// The geometry to restore from a kept text, given the screens' available areas, the height of
// the window's top bar and the smallest size of the window; nullopt when the text is malformed
// or the kept place is on no screen.
std::optional<QRect> restorable_placement(std::string_view text, const QList<QRect>& areas,
                                          int bar_height, const QSize& minimum);

}  // namespace zemlo
