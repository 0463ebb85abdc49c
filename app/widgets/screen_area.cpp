/*
 * Reads the available screen areas from Qt and clamps a window's corner into one of them.
 */
#include "app/widgets/screen_area.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace zemlo {

QList<QRect> screen_areas() {
    QList<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) areas.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) areas.append(screen->availableGeometry());
    }
    return areas;
}

QRect screen_area_at(const QPoint& point) {
    if (QScreen* screen = QGuiApplication::screenAt(point)) return screen->availableGeometry();
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary->availableGeometry();
    return {};
}

QPoint fit_inside(const QRect& window, const QRect& area) {
    if (area.isEmpty()) return window.topLeft();
    // Right and bottom first, then left and top, which win when the window is too large.
    const int x = std::max(area.left(), std::min(window.left(), area.right() + 1 - window.width()));
    // QRect::bottom() is the last row inside, hence the + 1. In an area of rows 0 to 1079, a
    // window 300 high at 900 moves to 780; one 1200 high gives -120, which the outer max lifts to
    // 0.
    const int y = std::max(area.top(), std::min(window.top(), area.bottom() + 1 - window.height()));
    return {x, y};
}

}  // namespace zemlo
