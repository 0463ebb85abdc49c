/*
 * Multiplies the geometry and the pixel fonts of a widget tree by n / d in place. The recursion
 * finishes a child's descendants before the child itself, and the window comes last. Each call
 * starts from the current geometry, so repeated calls multiply up.
 */
#include "app/widgets/scale_window_tree.h"

#include <QWidget>

#include "shell/ui_scale.h"

namespace zemlo {
namespace {

void scale_font(QWidget* widget, int n, int d) {
    // Only a font the widget sets itself: an inherited one follows its parent's.
    if (!widget->testAttribute(Qt::WA_SetFont)) return;
    QFont font = widget->font();
    // A font set in points reports -1 here and is left as it is.
    if (font.pixelSize() <= 0) return;
    // Qt refuses a pixel size of 0, so a shrunken font stops at 1.
    font.setPixelSize(std::max(1, ui::mul_div(font.pixelSize(), n, d)));
    widget->setFont(font);
}

void scale_children(QWidget* parent, int n, int d) {
    for (QObject* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow()) continue;
        scale_children(child, n, d);
        const QRect g = child->geometry();
        const ui::Rect r = ui::scale_child_rect({g.x(), g.y(), g.width(), g.height()}, n, d);
        child->setGeometry(r.left, r.top, r.width, r.height);
        scale_font(child, n, d);
    }
}

}  // namespace

void scale_window_tree(QWidget* window, int denominator, int numerator) {
    if (!window || denominator <= 0 || numerator == denominator) return;
    const int n = numerator;
    const int d = denominator;
    scale_children(window, n, d);
    scale_font(window, n, d);
    if (window->isWindow()) {
        const QRect outer = window->frameGeometry();
        const QSize client = window->size();
        const ui::Rect r =
            ui::scale_top_level_rect({outer.x(), outer.y(), outer.width(), outer.height()},
                                     {client.width(), client.height()}, n, d);
        // resize() takes the client size, so the frame's unscaled thickness comes off the scaled
        // outer size: an outer width of 410 around a client of 400 takes off 10.
        const int frame_w = outer.width() - client.width();
        const int frame_h = outer.height() - client.height();
        window->resize(r.width - frame_w, r.height - frame_h);
        window->move(r.left, r.top);
    } else {
        const QRect g = window->geometry();
        const ui::Rect r = ui::scale_child_rect({g.x(), g.y(), g.width(), g.height()}, n, d);
        window->setGeometry(r.left, r.top, r.width, r.height);
    }
}

}  // namespace zemlo
