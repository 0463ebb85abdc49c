/*
 * Draws the shell's icons as stroked outlines. glyph_path builds an icon's path in fixed grid
 * coordinates, and paint_glyph moves and scales the painter so that grid fills the largest square
 * centred in the target box. Coordinates and pen width are therefore in grid units, not pixels,
 * and y grows downwards.
 */
#include "app/widgets/glyph.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zemlo {
namespace {

// Every glyph is drawn on a 24 × 24 grid.
constexpr double kGrid = 24.0;

// Angles run clockwise on screen because y points down: 0 is right and -90 is up, so polar(12, 12,
// 7, -90) is (12, 5).
QPointF polar(double cx, double cy, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {cx + radius * std::cos(a), cy + radius * std::sin(a)};
}

QPainterPath glyph_path(Glyph glyph) {
    QPainterPath p;
    switch (glyph) {
        case Glyph::kClose:
            p.moveTo(6.5, 6.5);
            p.lineTo(17.5, 17.5);
            p.moveTo(17.5, 6.5);
            p.lineTo(6.5, 17.5);
            break;
        case Glyph::kMinimise:
            p.moveTo(6, 12.5);
            p.lineTo(18, 12.5);
            break;
        case Glyph::kSettings: {
            // Eight teeth around a ring, and the hub.
            constexpr int kTeeth = 8;
            const double step = 360.0 / kTeeth;
            for (int k = 0; k < kTeeth; ++k) {
                const double a = k * step - 90.0;
                // One tooth: up from the ring at radius 7.0 to the narrower tip at 9.6, back down,
                // then a point on the ring halfway to the next tooth. With a step of 45 degrees
                // that point is at a + 22.5, and the next tooth starts at a + 31.
                const QPointF points[] = {polar(12, 12, 7.0, a - 14), polar(12, 12, 9.6, a - 8),
                                          polar(12, 12, 9.6, a + 8), polar(12, 12, 7.0, a + 14),
                                          polar(12, 12, 7.0, a + step / 2)};
                if (k == 0) p.moveTo(points[0]);
                for (const QPointF& point : points) p.lineTo(point);
            }
            p.closeSubpath();
            p.addEllipse(QPointF(12, 12), 3.0, 3.0);
            break;
        }
        case Glyph::kFolder:
            p.moveTo(3.5, 18.5);
            p.lineTo(3.5, 6.5);
            p.quadTo(3.5, 5.5, 4.5, 5.5);
            p.lineTo(9.0, 5.5);
            p.lineTo(11.0, 7.5);
            p.lineTo(19.5, 7.5);
            p.quadTo(20.5, 7.5, 20.5, 8.5);
            p.lineTo(20.5, 17.5);
            p.quadTo(20.5, 18.5, 19.5, 18.5);
            // Closing the path draws the bottom edge back to the starting corner.
            p.closeSubpath();
            p.moveTo(3.5, 10.5);
            p.lineTo(20.5, 10.5);
            break;
        case Glyph::kBack:
            p.moveTo(19, 12);
            p.lineTo(5.5, 12);
            p.moveTo(11, 6.5);
            p.lineTo(5.5, 12);
            p.lineTo(11, 17.5);
            break;
        case Glyph::kRefresh: {
            // Three quarters of a circle, the arrow head at its open end.
            p.arcMoveTo(QRectF(5, 5, 14, 14), 60);
            // Qt measures arc angles counter-clockwise from three o'clock, so starting at 60 and
            // sweeping 300 ends at 360, the point (19, 12), with the gap at the upper right.
            p.arcTo(QRectF(5, 5, 14, 14), 60, 300);
            // The arc ends at three o'clock travelling upwards; the head points that way.
            const QPointF end(19, 12);
            p.moveTo(end.x() - 3.2, end.y() - 1.0);
            p.lineTo(end.x(), end.y() - 4.0);
            p.lineTo(end.x() + 3.0, end.y() - 0.8);
            break;
        }
        case Glyph::kDownload:
            p.moveTo(12, 4);
            p.lineTo(12, 14.5);
            p.moveTo(7.5, 10);
            p.lineTo(12, 14.5);
            p.lineTo(16.5, 10);
            p.moveTo(4.5, 14.5);
            p.lineTo(4.5, 19.5);
            p.lineTo(19.5, 19.5);
            p.lineTo(19.5, 14.5);
            break;
    }
    return p;
}

}  // namespace

void paint_glyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour) {
    const double side = std::min(box.width(), box.height());
    // An empty box would give a zero scale, by which the pen width below is divided.
    if (side <= 0) return;
    const double scale = side / kGrid;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Translating before scaling keeps the offset in the box's units; grid point (12, 12) then
    // lands on the box's centre.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(scale, scale);
    // About 1.4 device pixels at small sizes, thicker as the icon grows.
    QPen pen(colour, std::max(1.4 / scale, 1.6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The pen width is scaled along with the path: a box of side 12 has scale 0.5 and width 2.8,
    // drawn as 1.4, while a side of 48 has width 1.6, drawn as 3.2.
    painter.setPen(pen);
    // Without a brush the closed shapes, such as the folder and the gear, stay outlines.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(glyph_path(glyph));
    painter.restore();
}

}  // namespace zemlo
