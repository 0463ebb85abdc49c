// Qt's own texts in Chinese once the program's translations are installed: the buttons of a
// message box and the labels of the file and folder pickers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "app/qt_translations.h"

namespace zemlo {
namespace {

TEST(QtTranslations, MessageBoxesAndPickersSpeakChinese) {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    ASSERT_EQ(box.button(QMessageBox::Cancel)->text(), "Cancel");

    QTranslator* translator =
        install_qt_translations(*qApp, QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(translator, nullptr) << "Qt's Chinese translations are not installed";
    QMessageBox translated;
    translated.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(translated.button(QMessageBox::Ok)->text().toStdString(), "确定");
    EXPECT_EQ(translated.button(QMessageBox::Cancel)->text().toStdString(), "取消");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");

    // The other tests of this program see Qt's texts as before.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
}  // namespace zemlo
