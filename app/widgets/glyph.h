// The line icons of the shell's buttons, drawn as vector paths so they stay sharp at every
// scale and take any colour (normal, hover, on a dark bar).
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace zemlo {

enum class Glyph { kClose, kMinimise, kSettings, kFolder, kBack, kRefresh, kDownload };

// Draws `glyph` centred in `box` (a square fits best), in `colour`, with a stroke that grows
// with the box.
void paint_glyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour);

}  // namespace zemlo
