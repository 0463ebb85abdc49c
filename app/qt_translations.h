// Qt's own texts (the buttons of message boxes, the file and folder pickers, the context
// menus of text fields) in the program's language, so every dialog reads like the rest.
#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace zemlo {

// Loads and installs Qt's translations for `language` from Qt's translations folder; the
// translator, owned by `app`, or nullptr when they are not installed (Qt's texts then stay
// English).
QTranslator* install_qt_translations(QCoreApplication& app, const QLocale& language);

}  // namespace zemlo
