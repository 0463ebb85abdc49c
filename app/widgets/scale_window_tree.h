// scale_window_tree: scales a window and every widget inside it by numerator / denominator,
// with each product rounded as `mul_div` does.
#pragma once

class QWidget;

namespace zemlo {

// Children first, recursively: each child's left, top, width and height (in its parent's
// coordinates) become value × n / d, and so does a pixel font size the child sets itself.
// Then the window: a top-level window keeps its frame, its client area is scaled and it moves
// left and up by half its growth; a child window is scaled like the children. Windows owned by
// `window` (top-level widgets with it as parent) are not part of its tree and are left alone.
// Does nothing when `denominator` is not positive or n equals d.
void scale_window_tree(QWidget* window, int denominator, int numerator);

}  // namespace zemlo
