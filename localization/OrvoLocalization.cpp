#include "localization/OrvoLocalization.h"

#include "platform/ProductIdentity.h"
#include "localization/IniLang.h"
#include "platform/SettingsStore.h"

#include <utility>

QString CAPTION_OF;
QString CAPTION_PRINT_PAGES;
QString CAPTION_SAVING;
QString CAPTION_PREPARE;
QString CAPTION_ENDING;
QString CAPTION_PAGE_DEF_NAME;
QString CAPTION_FILE_NAME_DEF_PRINT;
QString CAPTION_FINAL_SAVE_PRINT;
QString MSG_QUE_PAGE_FORMAT_DEL;
QString MSG_QUE_NOT_SAVE_PAGE_FORMATS;
QString MSG_NO_PRINTERS;
QString MSG_NO_SETTINGS_PRINTER;
QString CAPTION_WND_SEARCH_FOR_CLOSE;
QString CAPTION_FILES_1;
QString CAPTION_FILES_2;
QString CAPTION_FILES_3;
QString CAPTION_FILES_4;

namespace {

struct TInterfaceString
{
    const char *Key;
    QString *Variable;
    const char16_t *Default;
};

const TInterfaceString InterfaceStrings[] = {
    {"CAPTION_OF", &CAPTION_OF, u"из"},
    {"CAPTION_PRINT_PAGES", &CAPTION_PRINT_PAGES, u"Создание страниц"},
    {"CAPTION_SAVING", &CAPTION_SAVING, u"Сохранение"},
    {"CAPTION_PREPARE", &CAPTION_PREPARE, u"Подготовка"},
    {"CAPTION_ENDING", &CAPTION_ENDING, u"Завершение"},
    {"CAPTION_PAGE_DEF_NAME", &CAPTION_PAGE_DEF_NAME, u"Новый формат"},
    {"CAPTION_FILE_NAME_DEF_PRINT", &CAPTION_FILE_NAME_DEF_PRINT, u"Печать"},
    {"CAPTION_FINAL_SAVE_PRINT", &CAPTION_FINAL_SAVE_PRINT, u"Печать"},
    {"MSG_QUE_PAGE_FORMAT_DEL", &MSG_QUE_PAGE_FORMAT_DEL, u"Удалить выбранный формат бумаги?"},
    {"MSG_QUE_NOT_SAVE_PAGE_FORMATS", &MSG_QUE_NOT_SAVE_PAGE_FORMATS,
     u"Форматы бумаги были изменены. Сохранить изменения?"},
    {"MSG_NO_PRINTERS", &MSG_NO_PRINTERS, u"Принтеры не найдены. Печать невозможна."},
    {"MSG_NO_SETTINGS_PRINTER", &MSG_NO_SETTINGS_PRINTER, u"Невозможно применить свойства к принтеру:"},
    {"CAPTION_WND_SEARCH_FOR_CLOSE", &CAPTION_WND_SEARCH_FOR_CLOSE, u"Печать"},
    {"CAPTION_FILES_1", &CAPTION_FILES_1, u"Файлы PDF"},
    {"CAPTION_FILES_2", &CAPTION_FILES_2, u"Файлы TIFF"},
    {"CAPTION_FILES_3", &CAPTION_FILES_3, u"Файлы PNG"},
    {"CAPTION_FILES_4", &CAPTION_FILES_4, u"Файлы JPG"},
};

// The strings hold their built-in texts from the moment the program is loaded.
const bool DefaultsLoaded = (LoadDefaultInterfaceStrings(), true);

} // namespace

void LoadDefaultInterfaceStrings()
{
    for (const TInterfaceString &s : InterfaceStrings)
        *s.Variable = QString::fromUtf16(s.Default);
}

void ReloadInterfaceStrings(int Code)
{
    LoadLanguage(Code);
    const QString section = QStringLiteral("VERSION215");
    for (const TInterfaceString &s : InterfaceStrings)
        *s.Variable = ReadLangString(section, QLatin1String(s.Key), *s.Variable);
}

int LanguageCodeFromName(const QString &Name)
{
    // ASCII letters only: QString::toLower would also fold other scripts.
    QString lower = Name;
    for (QChar &c : lower)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    if (lower == QLatin1String("french"))
        return 1;
    if (lower == QLatin1String("german"))
        return 2;
    if (lower == QLatin1String("italian"))
        return 3;
    return 0;
}

void OrvoLocalizationInitialization()
{
    (void)DefaultsLoaded;
    LoadDefaultInterfaceStrings();
    try {
        ReloadInterfaceStrings(0);
        TRegistry registry;
        if (OpenSettingsKey(&registry)) {
            QString language;
            if (registry.ValueExists(QStringLiteral("Language")) && registry.ReadString(QStringLiteral("Language"), language)) {
                for (QChar &c : language)
                    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                        c = QChar(c.unicode() - 32);
                ReloadInterfaceStrings(LanguageCodeFromName(language));
            }
        }
    } catch (...) {
        // The strings stay as far as the steps got; nothing is reported at start-up.
    }
}

void OrvoLocalizationFinalization()
{
    for (const TInterfaceString &s : InterfaceStrings)
        s.Variable->clear();
    CompanyName.clear();
    ProductName.clear();
}
