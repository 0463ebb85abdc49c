/*
 * Runs the folder dialog modally and returns the choice, or an empty string if there is none.
 */
#include "app/widgets/folder_picker.h"

#include <QFileDialog>

namespace zemlo {

QString pick_folder(const QString& title, const QString& initial, QWidget* owner) {
    QFileDialog dialog(owner, title, initial);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, false);
    dialog.setWindowModality(Qt::ApplicationModal);
    // An empty path leaves the dialog's own starting folder in place.
    if (!initial.isEmpty()) dialog.setDirectory(initial);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    return chosen.first().trimmed();
}

}  // namespace zemlo
