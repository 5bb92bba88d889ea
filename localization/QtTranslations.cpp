/*
 * Maps language file codes to Qt catalogue locales and keeps at most one installed QTranslator,
 * owned by a function-local static. Installing always removes the previous catalogue first, so a
 * failed install leaves Qt's built-in English.
 */
#include "localization/QtTranslations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {

std::unique_ptr<QTranslator> &Installed()
{
    // The unique_ptr frees the translator whenever it is replaced or reset.
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

QString QtTranslationLocaleOfCode(int LanguageCode)
{
    // The codes of the language files; Portuguese is the Brazilian catalogue, the one Qt ships.
    switch (LanguageCode) {
    case 1: return QStringLiteral("fr");
    case 2: return QStringLiteral("de");
    case 3: return QStringLiteral("it");
    case 4: return QStringLiteral("pl");
    case 5: return QStringLiteral("ru");
    case 6: return QStringLiteral("es");
    case 7: return QStringLiteral("nl");
    case 8: return QStringLiteral("cs");
    case 9: return QStringLiteral("pt_BR");
    default: return QString();
    }
}

void RemoveQtTranslations()
{
    // removeTranslator is called only while an application object exists, but the translator is
    // freed in either case.
    if (Installed() && QCoreApplication::instance())
        QCoreApplication::removeTranslator(Installed().get());
    Installed().reset();
}

bool InstallQtTranslations(int LanguageCode, const QString &Folder)
{
    // Removal comes before every check, so English or a missing catalogue leaves no catalogue from
    // the previous language.
    RemoveQtTranslations();
    const QString locale = QtTranslationLocaleOfCode(LanguageCode);
    if (locale.isEmpty() || !QCoreApplication::instance())
        return false;
    const QString folder = Folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : Folder;
    // The exact file only: QTranslator::load would otherwise fall back to shorter names.
    const QString path = folder + QStringLiteral("/qtbase_") + locale + QStringLiteral(".qm");
    // With code 2 and an empty Folder, the path is Qt's translations folder followed by
    // "/qtbase_de.qm".
    if (!QFileInfo(path).isFile())
        return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(path) || !QCoreApplication::installTranslator(translator.get()))
        return false;
    // The static owner takes the translator only after both load and install succeed; on failure
    // the local unique_ptr frees it.
    Installed() = std::move(translator);
    return true;
}
