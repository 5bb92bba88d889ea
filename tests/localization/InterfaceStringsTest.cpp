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

namespace {

class InterfaceStringsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Config.isValid());
        SavedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", Config.path().toUtf8());
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", SavedConfig);
        IniLangFinalization();
        LoadDefaultInterfaceStrings();
        CompanyName = DefaultCompanyName();
        ProductName = DefaultProductName();
    }
    void WriteLang(const QString &name, const QString &text) { ASSERT_TRUE(Lang.Write(name, text.toUtf8())); }
    static void WriteLanguage(const std::function<bool(TRegistry &)> &write)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Bramblo3D"), true));
        ASSERT_TRUE(write(reg));
    }
    TLanguageFolder Lang;
    QTemporaryDir Config;
    QByteArray SavedConfig;
};

// The built-in texts exactly as the program shows them without any language file.
TEST_F(InterfaceStringsTest, NoLangFolderKeepsTheBuiltInTexts)
{
    OrvoLocalizationInitialization();
    const struct
    {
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
    EXPECT_EQ(LangCode, -1);
    // The settings key exists afterwards.
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Bramblo3D"), false));
}

TEST_F(InterfaceStringsTest, ChosenLanguageThenEnglishThenBuiltIn)
{
    WriteLang(QStringLiteral("English.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=of\nCAPTION_SAVING=Saving\n"
                                                            "MSG_NO_PRINTERS=No printers.||Printing is not possible.\n"));
    WriteLang(QStringLiteral("German.ini"), QStringLiteral("[VERSION215]\nCAPTION_OF=von\nCAPTION_SAVING=\n"));
    WriteLanguage([](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("GERMAN")); });
    OrvoLocalizationInitialization();
    EXPECT_EQ(LangCode, 2);
    EXPECT_EQ(CAPTION_OF, QStringLiteral("von"));
    EXPECT_EQ(CAPTION_SAVING, QStringLiteral("Saving")); // empty in German: English stands
    EXPECT_EQ(MSG_NO_PRINTERS, QStringLiteral("No printers.\r\nPrinting is not possible."));
    EXPECT_EQ(CAPTION_ENDING, QStringLiteral("Завершение"));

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
    const std::function<bool(TRegistry &)> writers[] = {
        [](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("german ")); },
        [](TRegistry &r) { return r.WriteString(QStringLiteral("Language"), QStringLiteral("German (Germany)")); },
        [](TRegistry &r) { return r.WriteInteger(QStringLiteral("Language"), 2); }, // wrong type: read fails
        [](TRegistry &r) { return r.DeleteValue(QStringLiteral("Language")); },
    };
    for (const auto &write : writers) {
        WriteLanguage(write);
        LoadDefaultInterfaceStrings();
        OrvoLocalizationInitialization();
        EXPECT_EQ(LangCode, 0);
        EXPECT_EQ(CAPTION_OF, QStringLiteral("of"));
    }
}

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
