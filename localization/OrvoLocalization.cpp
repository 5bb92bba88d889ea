/*
 * Holds the interface strings as globals and fills them in layers. A table ties each string's
 * language-file key to its variable and its built-in Russian text; the defaults are copied in
 * during static initialization and again at start-up. Then the English file, and after it the
 * chosen language, overwrite the keys they name. The language comes from the "Language" settings
 * value or, when that value is absent, from the desktop locale variables, limited to languages
 * whose file exists. Lookups by key use the same table, and finalization empties every string.
 */
#include "localization/OrvoLocalization.h"

#include "platform/ProductIdentity.h"
#include "localization/IniLang.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"

#include <QFileInfo>

#include <iterator>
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
QString CAPTION_CONTACT_SHEET_PAGE;

namespace {

struct TInterfaceString
{
    const char *Key;
    QString *Variable;
    const char16_t *Default;
};

// This table is the only list that defaults, lookup, reload and finalization walk, so a new string
// needs a global above, its extern in the header and a row here.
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
    {"CAPTION_CONTACT_SHEET_PAGE", &CAPTION_CONTACT_SHEET_PAGE, u"Страница %1 из %2"},
};

// The strings hold their built-in texts from the moment the program is loaded.
const bool DefaultsLoaded = (LoadDefaultInterfaceStrings(), true);

} // namespace

void LoadDefaultInterfaceStrings()
{
    for (const TInterfaceString &s : InterfaceStrings)
        *s.Variable = QString::fromUtf16(s.Default);
}

// Linear search by C-string comparison; it returns whatever the last default load or reload left
// in the variable.
QString InterfaceText(const char *Key)
{
    for (const TInterfaceString &s : InterfaceStrings)
        if (qstrcmp(s.Key, Key) == 0)
            return *s.Variable;
    return {};
}

// Each read falls back to the variable's current value, so reloads stack up: after
// ReloadInterfaceStrings(0) and then (2), a key the code-2 file lacks keeps its English text, or
// its Russian default where English lacks it too.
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
    // Only A–Z are shifted by 32, so "German" becomes "german" and gives 2, while non-ASCII
    // letters stay as they are.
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

namespace {

// The language file code of a locale or language name ("de_DE.UTF-8", "de", "pt_BR"); -1 for a
// language without a file code.
int CodeOfLocaleName(const QString &Name)
{
    // The name is cut at '.', then '@', then '_': "de_DE.UTF-8" gives "de_DE", then "de_DE", then
    // "de", which is code 2.
    const QString language = Name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0)
                                 .section(QLatin1Char('_'), 0, 0).toLower();
    // The index in this array is the language file code, so the order must match the codes: "pt"
    // is 9, as in QtTranslationLocaleOfCode.
    static const char *const languages[] = {"en", "fr", "de", "it", "pl", "ru", "es", "nl", "cs", "pt"};
    for (int code = 0; code < int(std::size(languages)); ++code)
        if (language == QLatin1String(languages[code]))
            return code;
    return -1;
}

bool LanguageShipped(int Code)
{
    // English counts as shipped without any file check; every other code needs its file under the
    // data folder's Lang directory.
    return Code == 0 || QFileInfo(DataFolder() + QStringLiteral("Lang/") + LanguageFileNameOfCode(Code)).isFile();
}

} // namespace

int DesktopLanguageCode(const std::function<QString(const char *)> &Environment)
{
    QString locale;
    // The first non-empty variable wins: with LC_ALL and LC_MESSAGES unset and LANG "fr_FR.UTF-8",
    // the locale is "fr_FR.UTF-8".
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = Environment(name);
        if (!locale.isEmpty())
            break;
    }
    // As gettext does: the C locale means untranslated texts, whatever LANGUAGE lists.
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")
        || locale.startsWith(QLatin1String("C.")))
        return 0;
    // A non-empty LANGUAGE replaces the locale entirely: with LANGUAGE "es:de", es is tried and
    // then de, and if neither is shipped the result is 0 even when the locale names a shipped
    // language.
    QStringList wanted = Environment("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (wanted.isEmpty())
        wanted << locale;
    for (const QString &name : wanted) {
        const int code = CodeOfLocaleName(name);
        if (code >= 0 && LanguageShipped(code))
            return code;
    }
    return 0;
}

int DesktopLanguageCode()
{
    return DesktopLanguageCode([](const char *Name) { return qEnvironmentVariable(Name); });
}

void OrvoLocalizationInitialization()
{
    (void)DefaultsLoaded;
    // Defaults are restored first, so a repeated initialization does not start from a previous
    // language's texts.
    LoadDefaultInterfaceStrings();
    try {
        // English is layered over the defaults first, so keys missing from the chosen file show
        // English rather than Russian.
        ReloadInterfaceStrings(0);
        TRegistry registry;
        // A "Language" value that exists but cannot be read changes nothing further; the desktop
        // language is consulted only when the value is absent.
        if (OpenSettingsKey(&registry) && registry.ValueExists(QStringLiteral("Language"))) {
            QString language;
            if (registry.ReadString(QStringLiteral("Language"), language)) {
                for (QChar &c : language)
                    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                        c = QChar(c.unicode() - 32);
                // Any name other than french, german or italian gives code 0, which just reloads
                // English.
                ReloadInterfaceStrings(LanguageCodeFromName(language));
            }
        } else if (const int desktop = DesktopLanguageCode(); desktop != 0) {
            // No choice of the host's: the desktop's language, where a file of it is shipped.
            ReloadInterfaceStrings(desktop);
        }
    } catch (...) {
        // The strings stay as far as the steps got; nothing is reported at start-up.
    }
}

// The strings become empty, not the defaults, until LoadDefaultInterfaceStrings or initialization
// runs again; the product identity names are cleared as well.
void OrvoLocalizationFinalization()
{
    for (const TInterfaceString &s : InterfaceStrings)
        s.Variable->clear();
    CompanyName.clear();
    ProductName.clear();
}
