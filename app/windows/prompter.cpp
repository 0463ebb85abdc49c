/*
 * Shows Qt message boxes and waits for the answer: exec() returns only once the box is closed, and
 * other events are still handled meanwhile.
 */
#include "app/windows/prompter.h"

#include <QMessageBox>

namespace zemlo {

QString default_caption() { return QString::fromUtf8("信息："); }

void MessageBoxPrompter::inform(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Information, default_caption(), text, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool MessageBoxPrompter::confirm(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                    owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    // Escape or closing the box counts as Cancel, so it gives false.
    return box.exec() == QMessageBox::Ok;
}

}  // namespace zemlo
