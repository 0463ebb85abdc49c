#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zemlo {

QTranslator* install_qt_translations(QCoreApplication& app, const QLocale& language) {
    auto* translator = new QTranslator(&app);
    // "qt" is the catalog that pulls in every module's texts (qtbase and the others).
    if (!translator->load(language, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace zemlo
