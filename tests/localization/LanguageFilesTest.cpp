// Language files: choosing and reading them, their encodings, and the files we ship.
#include "localization/IniLang.h"
#include "platform/UserFolders.h"
#include "support/IniFile.h"
#include "platform/TextCodec.h"

#include "TestHelpers.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

namespace {

// Every test gets its own executable folder with an empty "Lang/" beside it.
class LanguageFilesTest : public ::testing::Test
{
protected:
    // Runs after each test, so a language one test loads cannot carry its file or code into the
    // next. LangCode goes back to -1, the value the tests below expect once no file is loaded.
    void TearDown() override
    {
        IniLangFinalization();
        LangCode = -1;
    }
    // ASSERT_TRUE returns from the enclosing function, so this helper must stay void; a failed
    // write then ends only the helper, and the test goes on without that file.
    void WriteLang(const QString &name, const QByteArray &bytes) { ASSERT_TRUE(Lang.Write(name, bytes)); }
    TLanguageFolder Lang;
};

TEST_F(LanguageFilesTest, CodesChooseTheirFiles)
{
    // Each of the eleven files names itself under [T] name=, so the value read back shows which
    // file was loaded, not only which path was recorded.
    const char *const files[] = {"English.ini", "French.ini", "German.ini",  "Italian.ini", "Polish.ini",
                                 "Russian.ini", "Spanish.ini", "Dutch.ini", "Czech.ini",   "Portuguese.ini",
                                 "Custom.ini"};
    for (const char *f : files)
        WriteLang(QLatin1String(f), QByteArray("[T]\nname=") + f + "\n");
    // Codes 0 to 9 pick fixed files and 999 picks Custom.ini. The other codes here (10, 998 and
    // -1) fall back to English.ini, while LangCode keeps the code as it was given.
    const struct
    {
        int Code;
        const char *File;
    } cases[] = {{0, "English.ini"}, {1, "French.ini"}, {2, "German.ini"},     {3, "Italian.ini"},
                 {4, "Polish.ini"},  {5, "Russian.ini"}, {6, "Spanish.ini"},   {7, "Dutch.ini"},
                 {8, "Czech.ini"},   {9, "Portuguese.ini"}, {999, "Custom.ini"}, {10, "English.ini"},
                 {998, "English.ini"}, {-1, "English.ini"}};
    for (const auto &c : cases) {
        // Languages are loaded one after another with nothing unloaded in between, so each call
        // must replace the previous file by itself, across all fourteen cases.
        LoadLanguage(c.Code);
        EXPECT_EQ(LangFileName, Lang.Path() + QStringLiteral("/Lang/") + QLatin1String(c.File)) << c.Code;
        EXPECT_EQ(LangCode, c.Code);
        // Section "t" and key "NAME" differ in case from "[T]" and "name=" in the file, so both
        // lookups must ignore case.
        EXPECT_EQ(ReadLangString(QStringLiteral("t"), QStringLiteral("NAME"), QString()), QLatin1String(c.File));
    }
}

TEST_F(LanguageFilesTest, MissingFileLeavesBuiltInTexts)
{
    WriteLang(QStringLiteral("German.ini"), "[T]\nname=German\n");
    // German is loaded first so that the failed load has a language to drop; the checks below show
    // that failure clears German rather than keeping it.
    LoadLanguage(2);
    ASSERT_EQ(LangCode, 2);
    LoadLanguage(0); // English.ini is missing
    // After a missing file, LangCode is -1 even though code 0 was asked for, and the file name is
    // empty.
    EXPECT_EQ(LangCode, -1);
    EXPECT_TRUE(LangFileName.isEmpty());
    EXPECT_EQ(CurrentLangFile(), nullptr);
    // Without a file the default comes back untouched, blanks and "||" included.
    EXPECT_EQ(ReadLangString(QStringLiteral("T"), QStringLiteral("name"), QStringLiteral(" a||b ")),
              QStringLiteral(" a||b "));
}

TEST_F(LanguageFilesTest, UnreadableFileLeavesNoCurrentFile)
{
    // Root ignores file mode bits, so an unreadable file cannot be set up under root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    WriteLang(QStringLiteral("German.ini"), "[T]\nname=German\n");
    const QString path = Lang.Path() + QStringLiteral("/Lang/German.ini");
    // Only the owner-write bit is left, so the file exists but cannot be opened for reading; the
    // load must then end as if the file were missing.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    LoadLanguage(2);
    EXPECT_EQ(LangCode, -1);
    EXPECT_TRUE(LangFileName.isEmpty());
    EXPECT_EQ(CurrentLangFile(), nullptr);
    EXPECT_EQ(ReadLangString(QStringLiteral("T"), QStringLiteral("name"), QStringLiteral("built in")),
              QStringLiteral("built in"));
}

TEST_F(LanguageFilesTest, ReadLangStringAndPrepareLangText)
{
    // The first line comes before any section and must not be found even in the section asked for
    // (the "junk" case). The ";" line is a comment, so its key reads as absent.
    WriteLang(QStringLiteral("English.ini"), "junk=before any section\n"
                                             "[VERSION215]\n"
                                             "Two=First||Second\n"
                                             "Lead=||Title\n"
                                             "Blank=   \n"
                                             "Empty=\n"
                                             "; Comment=ignored\n"
                                             "  Padded  =  value with blanks  \n");
    LoadLanguage(0);
    ASSERT_EQ(LangCode, 0);
    // Each case traces one rule. Blank and empty values count as absent, so the default is used,
    // and the default is itself stripped: "  d  " gives "d". The default also goes through the
    // "||" conversion: " x||y " gives "x\r\ny". For "Lead", ReadLangString gives "Title" from
    // "||Title", dropping the leading break.
    const struct
    {
        const char *Key;
        QString Default, Expected;
    } cases[] = {
        {"Two", QStringLiteral("d"), QStringLiteral("First\r\nSecond")},
        {"two", QStringLiteral("d"), QStringLiteral("First\r\nSecond")},
        {"Lead", QStringLiteral("d"), QStringLiteral("Title")},
        {"Blank", QStringLiteral("  d  "), QStringLiteral("d")},
        {"Empty", QStringLiteral("d"), QStringLiteral("d")},
        {"Comment", QStringLiteral("d"), QStringLiteral("d")},
        {"Padded", QStringLiteral("d"), QStringLiteral("value with blanks")},
        {"Missing", QStringLiteral(" x||y "), QStringLiteral("x\r\ny")},
        {"junk", QStringLiteral("d"), QStringLiteral("d")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadLangString(QStringLiteral("version215"), QLatin1String(c.Key), c.Default), c.Expected) << c.Key;

    // PrepareLangText on its own keeps a leading break, giving "\r\nTitle", unlike the "Lead" read
    // above.
    EXPECT_EQ(PrepareLangText(QStringLiteral("||Title")), QStringLiteral("\r\nTitle"));
    // Worked through: the blank and tab at each end are cut, then each "||" becomes "\r\n" from
    // left to right. The "|||" therefore gives one break and leaves a lone "|".
    EXPECT_EQ(PrepareLangText(QStringLiteral(" \tA||B||| ")), QStringLiteral("A\r\nB\r\n|"));
}

TEST_F(LanguageFilesTest, ValuesAreTakenAsWrittenApartFromBlanksAndControlCharacters)
{
    // Quotes and non-breaking or wide spaces are part of a translation; only blanks and control
    // characters at either end of a line, key or value are not.
    WriteLang(QStringLiteral("English.ini"), QStringLiteral("[VERSION215]\n"
                                                            "Quoted=\"Print\"\n"
                                                            "QuotedWithBreak=\"Save||as\"\n"
                                                            "Nbsp=\u00A0Print\u00A0\n"
                                                            "Ideographic=\u3000\u5370\u5237\u3000\n"
                                                            "Controls=\t\x01Print\x02 \t\n"
                                                            "\x03Key\x04 = value\n")
                                                 .toUtf8());
    LoadLanguage(0);
    ASSERT_EQ(LangCode, 0);
    const struct
    {
        const char *Key;
        QString Expected;
    } cases[] = {
        {"Quoted", QStringLiteral("\"Print\"")},
        {"QuotedWithBreak", QStringLiteral("\"Save\r\nas\"")},
        {"Nbsp", QStringLiteral("\u00A0Print\u00A0")},
        {"Ideographic", QStringLiteral("\u3000\u5370\u5237\u3000")},
        {"Controls", QStringLiteral("Print")},
        {"Key", QStringLiteral("value")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReadLangString(QStringLiteral("VERSION215"), QLatin1String(c.Key), QStringLiteral("d")), c.Expected)
            << c.Key;
        // The raw file value passed through PrepareLangText must equal ReadLangString's result, so
        // for these values the two paths agree.
        EXPECT_EQ(PrepareLangText(CurrentLangFile()->ReadString(QStringLiteral("VERSION215"), QLatin1String(c.Key), QString())),
                  c.Expected)
            << c.Key;
    }
}

TEST_F(LanguageFilesTest, EncodingsByMarkUtf8AndLegacyCodePage)
{
    // The CRLF line ends and Cyrillic text give every encoding below bytes beyond ASCII to decode.
    const QString text = QStringLiteral("[VERSION215]\r\nCAPTION_OF=из\r\nMSG_NO_PRINTERS=Принтеры не найдены\r\n");
    // UTF-16 little endian with its mark.
    QByteArray utf16("\xFF\xFE", 2);
    // Appends the two bytes of each UTF-16 code unit of text, in the host's byte order, after the
    // FF FE mark.
    utf16 += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    WriteLang(QStringLiteral("English.ini"), utf16);
    // Windows-1251 without a mark, as older language files were written.
    QStringEncoder cp1251("windows-1251");
    ASSERT_TRUE(cp1251.isValid());
    const QByteArray legacy = cp1251(text);
    ASSERT_FALSE(legacy.contains("\xD0")); // no UTF-8 lead bytes of Cyrillic: really the old code page
    WriteLang(QStringLiteral("Russian.ini"), legacy);
    // UTF-8 without a mark.
    WriteLang(QStringLiteral("German.ini"), text.toUtf8());

    // The tests run under a Russian locale (see the CMake setup), whose legacy code page is 1251.
    ASSERT_EQ(LegacyCodePageName(), QByteArray("windows-1251"));
    // Codes 0, 5 and 2 load English.ini, Russian.ini and German.ini as written above, so UTF-16,
    // Windows-1251 and UTF-8 are read in turn and must give the same strings.
    for (int code : {0, 5, 2}) {
        LoadLanguage(code);
        ASSERT_EQ(LangCode, code);
        EXPECT_EQ(ReadLangString(QStringLiteral("VERSION215"), QStringLiteral("CAPTION_OF"), QString()),
                  QStringLiteral("из")) << code;
        EXPECT_EQ(ReadLangString(QStringLiteral("VERSION215"), QStringLiteral("MSG_NO_PRINTERS"), QString()),
                  QStringLiteral("Принтеры не найдены")) << code;
    }
}

// The language files we ship: each has every key of English with a non-empty value.
TEST(ShippedLanguageFiles, EveryFileHasTheKeysOfEnglish)
{
    const QString folder = TestPaths::RuntimeBin() + QStringLiteral("/Lang/");
    // English.ini is the reference: its sections and keys define what every other file must hold.
    const TIniFile english(folder + QStringLiteral("English.ini"));
    const QStringList sections = english.ReadSections();
    ASSERT_FALSE(sections.isEmpty());
    for (const QString &section : {QStringLiteral("FormPrint"), QStringLiteral("FormFormatsEditor"),
                                   QStringLiteral("ProgressForm"), QStringLiteral("VERSION215")})
        EXPECT_TRUE(sections.contains(section)) << qPrintable(section);
    // The seventeen interface strings; the section also holds the formats editor's save messages.
    for (const char *key : {"CAPTION_OF", "CAPTION_PRINT_PAGES", "CAPTION_SAVING", "CAPTION_PREPARE", "CAPTION_ENDING",
                            "CAPTION_PAGE_DEF_NAME", "CAPTION_FILE_NAME_DEF_PRINT", "CAPTION_FINAL_SAVE_PRINT",
                            "MSG_QUE_PAGE_FORMAT_DEL", "MSG_QUE_NOT_SAVE_PAGE_FORMATS", "MSG_NO_PRINTERS",
                            "MSG_NO_SETTINGS_PRINTER", "CAPTION_WND_SEARCH_FOR_CLOSE", "CAPTION_FILES_1",
                            "CAPTION_FILES_2", "CAPTION_FILES_3", "CAPTION_FILES_4"})
        EXPECT_TRUE(english.ValueExists(QStringLiteral("VERSION215"), QLatin1String(key))) << key;

    // English.ini is among these files and passes trivially. The Russian.ini check below keeps an
    // empty or wrong folder from passing with no files at all.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.ini")}, QDir::Files);
    EXPECT_TRUE(files.contains(QStringLiteral("Russian.ini")));
    for (const QString &name : files) {
        const TIniFile file(folder + name);
        // Sections and keys come from English only, so keys a translation has beyond English are
        // not checked here.
        for (const QString &section : sections)
            for (const QString &key : english.ReadSectionKeys(section))
                EXPECT_FALSE(file.ReadString(section, key, QString()).trimmed().isEmpty())
                    << qPrintable(name) << " lacks [" << qPrintable(section) << "] " << qPrintable(key);
    }
}

} // namespace
