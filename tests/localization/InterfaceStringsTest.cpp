// Interface strings and the start-up language choice.
#include "platform/ProductIdentity.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <string>

namespace {

class InterfaceStringsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked first: without a valid temporary folder, the redirect below would send settings
        // to a path that does not exist.
        ASSERT_TRUE(Config.isValid());
        SavedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", Config.path().toUtf8());
    }
    void TearDown() override
    {
        // Order of the reset: the environment comes back, the loaded language is dropped, then the
        // built-in texts and both identity names are restored, because a test may have emptied
        // them through OrvoLocalizationFinalization.
        qputenv("XDG_CONFIG_HOME", SavedConfig);
        IniLangFinalization();
        LoadDefaultInterfaceStrings();
        CompanyName = DefaultCompanyName();
        ProductName = DefaultProductName();
    }
    // Writes a language file into the fixture's language folder; a failed ASSERT here only leaves
    // this helper, so the calling test carries on without the file.
    void WriteLang(const QString &name, const QString &text) { ASSERT_TRUE(Lang.Write(name, text.toUtf8())); }
    // Opens the program's settings key, creating it if needed (the true argument), and lets write
    // set, change or remove values there; any failure stops the calling helper through the
    // asserts.
    static void WriteLanguage(const std::function<bool(TRegistry &)> &write)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Bramblo3D"), true));
        ASSERT_TRUE(write(reg));
    }
    // The folder that WriteLang fills; what the tests put in it decides which language files
    // initialization can find.
    TLanguageFolder Lang;
    // The per-test configuration folder that SetUp points XDG_CONFIG_HOME at, so the settings
    // written by WriteLanguage stay out of the user's own configuration.
    QTemporaryDir Config;
    // The caller's XDG_CONFIG_HOME, put back in TearDown.
    QByteArray SavedConfig;
};

// The built-in texts exactly as the program shows them without any language file.
TEST_F(InterfaceStringsTest, NoLangFolderKeepsTheBuiltInTexts)
{
    // No language file was written, so initialization finds nothing to load and every variable
    // keeps its built-in Russian text.
    OrvoLocalizationInitialization();
    const struct
    {
        // A reference to the global string, so the loop compares the value it holds after
        // initialization and not a copy taken when the table was built.
        const QString &Variable;
        QString Text;
    } cases[] = {
        {CAPTION_OF, QStringLiteral("из")},
        {CAPTION_PRINT_PAGES, QStringLiteral("Создание страниц")},
        {CAPTION_SAVING, QStringLiteral("Сохранение")},
        {CAPTION_PREPARE, QStringLiteral("Подготовка")},
        {CAPTION_ENDING, QStringLiteral("Завершение")},
        {CAPTION_PAGE_DEF_NAME, QStringLiteral("Новый формат")},
        {CAPTION_FILE_NAME_DEF_PRINT, QStringLiteral("Печать")},
        {CAPTION_FINAL_SAVE_PRINT, QStringLiteral("Печать")},
        {MSG_QUE_PAGE_FORMAT_DEL, QStringLiteral("Удалить выбранный формат бумаги?")},
        {MSG_QUE_NOT_SAVE_PAGE_FORMATS, QStringLiteral("Форматы бумаги были изменены. Сохранить изменения?")},
        {MSG_NO_PRINTERS, QStringLiteral("Принтеры не найдены. Печать невозможна.")},
        {MSG_NO_SETTINGS_PRINTER, QStringLiteral("Невозможно применить свойства к принтеру:")},
        {CAPTION_WND_SEARCH_FOR_CLOSE, QStringLiteral("Печать")},
        {CAPTION_FILES_1, QStringLiteral("Файлы PDF")},
        {CAPTION_FILES_2, QStringLiteral("Файлы TIFF")},
        {CAPTION_FILES_3, QStringLiteral("Файлы PNG")},
        {CAPTION_FILES_4, QStringLiteral("Файлы JPG")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Variable, c.Text);
    // -1 means no language file was loaded at all; 0 is what the other tests get when English.ini
    // is used.
    EXPECT_EQ(LangCode, -1);
    // The settings key exists afterwards.
    TRegistry reg;
    // false opens the key without creating it, so success shows that initialization created it.
    EXPECT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Bramblo3D"), false));
}

TEST_F(InterfaceStringsTest, ChosenLanguageThenEnglishThenBuiltIn)
{
    WriteLang(QStringLiteral("English.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=of\nCAPTION_SAVING=Saving\n"
                                                            "MSG_NO_PRINTERS=No printers.||Printing is not possible.\n"));
    // CAPTION_SAVING is present but empty in German, so the English text is kept for it instead.
    WriteLang(QStringLiteral("German.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=von\nCAPTION_SAVING=\n"));
    // "GERMAN" in capitals still selects German (code 2), so the stored name is matched without
    // regard to case.
    WriteLanguage([](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("GERMAN")); });
    OrvoLocalizationInitialization();
    EXPECT_EQ(LangCode, 2);
    EXPECT_EQ(CAPTION_OF, QStringLiteral("von"));
    EXPECT_EQ(CAPTION_SAVING, QStringLiteral("Saving")); // empty in German: English stands
    EXPECT_EQ(MSG_NO_PRINTERS, QStringLiteral("No printers.\r\nPrinting is not possible."));
    // A key that appears in neither file keeps its built-in text.
    EXPECT_EQ(CAPTION_ENDING, QStringLiteral("Завершение"));

    // Finalization empties the interface strings and the company and product names; TearDown
    // reloads them for the next test.
    OrvoLocalizationFinalization();
    EXPECT_TRUE(CAPTION_OF.isEmpty());
    EXPECT_TRUE(CAPTION_FILES_4.isEmpty());
    EXPECT_TRUE(CompanyName.isEmpty());
    EXPECT_TRUE(ProductName.isEmpty());
}

TEST_F(InterfaceStringsTest, LanguageValuesThatFallBackToEnglish)
{
    WriteLang(QStringLiteral("English.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=of\n"));
    WriteLang(QStringLiteral("German.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=von\n"));
    // Names that do not exactly match a language (a trailing space, extra words), a value of the
    // wrong type, and no value at all; each one is expected to end in English (code 0).
    const std::function<bool(TRegistry &)> writers[] = {
        [](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("german ")); },
        [](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("German (Germany)")); },
        [](TRegistry &r) { return r.WriteInteger(QStringLiteral("Language"), 2); }, // wrong type: read fails
        [](TRegistry &r) { return r.DeleteValue(QStringLiteral("Language")); },
    };
    for (const auto &write : writers) {
        WriteLanguage(write);
        // Built-in texts are reloaded before each round, so CAPTION_OF must come again from
        // English.ini and cannot be left over from the previous round.
        LoadDefaultInterfaceStrings();
        OrvoLocalizationInitialization();
        EXPECT_EQ(LangCode, 0);
        EXPECT_EQ(CAPTION_OF, QStringLiteral("of"));
    }
}

// The desktop's language where a file of it is shipped: French, German and Russian files here,
// no Polish one.
TEST_F(InterfaceStringsTest, DesktopLanguageWhereAFileIsShipped)
{
    // The files hold only the section header, so only the fact that a file exists affects the
    // choice.
    for (const char *file : {"English.ini", "French.ini", "German.ini", "Russian.ini"})
        WriteLang(QLatin1String(file), QStringLiteral("[VERSION215]\n"));
    const struct
    {
        const char *Label;
        std::map<std::string, QString> Environment;
        // Expected code as these rows use it: 0 English or nothing matched, 1 French, 2 German, 5
        // Russian.
        int Code;
    } cases[] = {
        {"nothing set", {}, 0},
        {"LANG", {{"LANG", QStringLiteral("de_DE.UTF-8")}}, 2},
        {"LANG without a country", {{"LANG", QStringLiteral("fr")}}, 1},
        {"LANG with a modifier", {{"LANG", QStringLiteral("de_DE@euro")}}, 2},
        {"LANG Russian", {{"LANG", QStringLiteral("ru_RU.UTF-8")}}, 5},
        {"LANG English", {{"LANG", QStringLiteral("en_GB.UTF-8")}}, 0},
        {"LANG not shipped", {{"LANG", QStringLiteral("pl_PL.UTF-8")}}, 0},
        {"LANG unknown", {{"LANG", QStringLiteral("fi_FI.UTF-8")}}, 0},
        {"LC_MESSAGES before LANG", {{"LANG", QStringLiteral("de_DE.UTF-8")}, {"LC_MESSAGES", QStringLiteral("fr_FR.UTF-8")}}, 1},
        {"LC_ALL before both",
         {{"LANG", QStringLiteral("de_DE.UTF-8")}, {"LC_MESSAGES", QStringLiteral("fr_FR.UTF-8")}, {"LC_ALL", QStringLiteral("ru_RU.UTF-8")}},
         5},
        {"LC_ALL C", {{"LANG", QStringLiteral("de_DE.UTF-8")}, {"LC_ALL", QStringLiteral("C")}}, 0},
        {"LANGUAGE before the locale", {{"LANG", QStringLiteral("de_DE.UTF-8")}, {"LANGUAGE", QStringLiteral("fr")}}, 1},
        {"LANGUAGE's first shipped entry",
         {{"LANG", QStringLiteral("de_DE.UTF-8")}, {"LANGUAGE", QStringLiteral("pl:fi:de_AT:fr")}}, 2},
        {"LANGUAGE with nothing shipped", {{"LANG", QStringLiteral("de_DE.UTF-8")}, {"LANGUAGE", QStringLiteral("pl")}}, 0},
        {"LANGUAGE English first", {{"LANG", QStringLiteral("de_DE.UTF-8")}, {"LANGUAGE", QStringLiteral("en:de")}}, 0},
        {"LANGUAGE under the C locale", {{"LANG", QStringLiteral("C.UTF-8")}, {"LANGUAGE", QStringLiteral("de")}}, 0},
        {"LANGUAGE without a locale", {{"LANGUAGE", QStringLiteral("de")}}, 0},
    };
    // Order these rows fix: LANGUAGE applies only when a locale other than C is set; after it come
    // LC_ALL, LC_MESSAGES, then LANG. For example, "pl:fi:de_AT:fr" skips pl and fi, which have no
    // file, and takes de_AT as German (2), so fr is never reached.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        // The environment is passed in as a lookup function, so no real variable is touched; a
        // name that is missing returns a null QString.
        EXPECT_EQ(DesktopLanguageCode([&c](const char *Name) {
                      const auto it = c.Environment.find(Name);
                      return it == c.Environment.end() ? QString() : it->second;
                  }),
                  c.Code);
    }
}

// At start: without a "Language" value the desktop's language; with one, the value, whatever the
// desktop says.
TEST_F(InterfaceStringsTest, TheLanguageValueBeforeTheDesktopsLanguage)
{
    WriteLang(QStringLiteral("English.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=of\n"));
    WriteLang(QStringLiteral("German.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=von\n"));
    WriteLang(QStringLiteral("Italian.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=di\n"));
    // Initialization reads the real environment here, so the four locale variables are saved,
    // cleared and later restored.
    const char *const variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, QByteArray> saved;
    for (const char *name : variables)
        if (qEnvironmentVariableIsSet(name))
            saved[name] = qgetenv(name);
    for (const char *name : variables)
        qunsetenv(name);
    // A German desktop, so a result other than 2 shows that the stored value won over the desktop.
    qputenv("LANG", "de_DE.UTF-8");
    const struct
    {
        const char *Label;
        std::function<bool(TRegistry &)> Write;
        int Code;
        QString Caption;
    } cases[] = {
        {"no value", [](TRegistry &r) { r.DeleteValue(QStringLiteral("Language")); return true; }, 2, QStringLiteral("von")},
        {"Italian", [](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("Italian")); }, 3,
         QStringLiteral("di")},
        {"English", [](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("English")); }, 0,
         QStringLiteral("of")},
        {"a value that is no language", [](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QString()); }, 0,
         QStringLiteral("of")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        WriteLanguage(c.Write);
        LoadDefaultInterfaceStrings();
        OrvoLocalizationInitialization();
        EXPECT_EQ(LangCode, c.Code);
        EXPECT_EQ(CAPTION_OF, c.Caption);
    }
    // Everything is unset first, then only the variables that were set before are restored, so
    // variables that were absent stay absent.
    for (const char *name : variables)
        qunsetenv(name);
    for (const auto &[name, value] : saved)
        qputenv(name.c_str(), value);
}

// Only the whole name counts, matched without regard to case: no trimming and no prefixes. Russian
// and unknown names both give 0.
TEST(LanguageCodeFromName, Table)
{
    const struct
    {
        QString Name;
        int Code;
    } cases[] = {
        {QStringLiteral("french"), 1},  {QStringLiteral("FRENCH"), 1},   {QStringLiteral("German"), 2},
        {QStringLiteral("iTaLiAn"), 3}, {QStringLiteral("russian"), 0},  {QString(), 0},
        {QStringLiteral(" german"), 0}, {QStringLiteral("Deutsch"), 0},  {QStringLiteral("germanx"), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LanguageCodeFromName(c.Name), c.Code) << qPrintable(c.Name);
}

} // namespace
