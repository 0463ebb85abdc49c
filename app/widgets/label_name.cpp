#include "app/widgets/label_name.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QString>

namespace zemlo {

void name_after_label(QWidget* control, QLabel* label) {
    QString words = label->text().trimmed();
    while (words.endsWith(u'：') || words.endsWith(u':')) words.chop(1);
    control->setAccessibleName(words);
    label->setBuddy(control);
    // A drop-down's list is a control of its own while it is open.
    if (auto* box = qobject_cast<QComboBox*>(control)) box->view()->setAccessibleName(words);
}

}  // namespace zemlo
