/*
 * Draws one asset picture over the whole widget, loading it again when the widget's width in
 * device pixels changes.
 */
#include "app/widgets/picture_box.h"

#include <QPainter>

#include "app/widgets/program_icon.h"

namespace zemlo {

PictureBox::PictureBox(const QString& asset, QWidget* parent) : QWidget(parent), asset_(asset) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void PictureBox::paintEvent(QPaintEvent*) {
    const int device_width = static_cast<int>(width() * devicePixelRatioF());
    // The initial -1 matches no width, so the first paint loads; a failed load is not tried again
    // until the width changes.
    if (device_width != loaded_for_) {
        image_ = asset_image(asset_, device_width);
        loaded_for_ = device_width;
    }
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}

}  // namespace zemlo
