/*
 * Holds at most one font file registered with Qt, through an id where -1 means none.
 */
#include "app/widgets/private_font.h"

#include <QFontDatabase>
#include <QString>

namespace zemlo {

bool PrivateFont::load(const std::filesystem::path& path) {
    // The earlier font goes first, so a failed load leaves none registered.
    remove();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    id_ = QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
    return id_ >= 0;
}

void PrivateFont::remove() {
    if (id_ < 0) return;
    QFontDatabase::removeApplicationFont(id_);
    id_ = -1;
}

QStringList PrivateFont::families() const {
    return id_ >= 0 ? QFontDatabase::applicationFontFamilies(id_) : QStringList();
}

}  // namespace zemlo
