// Where on the screens a window may go: the screens' available areas (without the desktop's
// panels and docks, QScreen::availableGeometry), the area under a point, and a window's
// rectangle moved into an area.
//
// Thread: UI thread only.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

namespace zemlo {

// The available area of every screen, the primary screen first.
QList<QRect> screen_areas();

// The available area of the screen under `point`; the primary screen's when no screen holds
// it. Empty without any screen.
QRect screen_area_at(const QPoint& point);

// The top-left corner that puts `window` (its size kept) fully inside `area`, moved as little
// as possible; a window larger than the area keeps the area's top and left edges, so its
// beginning stays readable. An empty area changes nothing.
QPoint fit_inside(const QRect& window, const QRect& area);

}  // namespace zemlo
