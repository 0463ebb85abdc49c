#include "app/widgets/program_icon.h"

#include <QFile>

// The resource file is compiled into a static library, so it is registered explicitly once.
static void register_assets() {
    static const bool done = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)done;
}

namespace zemlo {

QIcon program_icon() {
    register_assets();
    QIcon icon;
    for (int size : {32, 64, 128, 256}) {
        icon.addFile(QString(":/zemlo/program_icon_%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QImage asset_image(const QString& name, int for_width) {
    register_assets();
    QImage normal(":/zemlo/" + name + ".png");
    if (normal.isNull()) return normal;
    if (for_width > normal.width()) {
        QImage sharp(":/zemlo/" + name + "@2x.png");
        if (!sharp.isNull()) return sharp;
    }
    return normal;
}

}  // namespace zemlo
