/*
 * Hands one file to Qt's trash and returns false when Qt cannot move it, leaving the next step to
 * the caller.
 */
#include "app/desktop_trash.h"

#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTrash, "zemlo.trash", QtWarningMsg)

namespace zemlo {

bool DesktopTrash::move_to_trash(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    if (QFile::moveToTrash(path)) return true;
    // Not shown by default, as the category starts at warnings.
    qCInfo(lcTrash, "no trash takes %s", qUtf8Printable(path));
    return false;
}

}  // namespace zemlo
