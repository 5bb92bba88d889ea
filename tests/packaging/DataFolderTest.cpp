// Where the program finds its data: beside the executable in the build folder, under
// "<prefix>/share/orvoprint/" once installed. The language and formats look-ups follow it.
#include "localization/IniLang.h"
#include "platform/UserFolders.h"
#include "layout/JobRequest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Creates every missing parent folder before the file, so callers can pass deep paths such as
// "share/orvoprint/Lang/English.ini" under a fresh root. With no Data the file is left empty. A
// failed ASSERT here returns only from this helper, not from the calling test.
void WriteFile(const QString &Path, const QByteArray &Data = QByteArray())
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).absolutePath())) << qPrintable(Path);
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(Path);
    f.write(Data);
}

// Each test gets its own temporary root with an empty bin/ that is registered as the executable's
// folder. TearDown clears that folder and reloads the language, so no later test sees this test's
// files.
class DataFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        ASSERT_TRUE(QDir().mkpath(Bin()));
        SetExecutableFolder(Bin());
    }
    void TearDown() override
    {
        SetExecutableFolder(QString());
        LoadLanguage(0);
    }
    QString Path(const QString &Relative) const { return FRoot.path() + QLatin1Char('/') + Relative; }
    QString Bin() const { return Path(QStringLiteral("bin/")); }
    // Trailing slash included: DataFolder() is compared as a plain string, so "share/orvoprint"
    // without the slash would not match.
    QString Share() const { return Path(QStringLiteral("share/orvoprint/")); }

    QTemporaryDir FRoot;
};

} // namespace

TEST_F(DataFolderTest, InstalledTreeOrBesideTheExecutable)
{
    struct Case
    {
        const char *Name;
        QStringList Files; // relative to the temporary root
        bool Installed;
    };
    // The installed tree wins only when share/orvoprint/ holds a language file or a formats file.
    // A README there, or a share folder of another name, falls back to bin/.
    const Case cases[] = {
        {"nothing anywhere", {}, false},
        {"build folder: data beside the executable",
         {QStringLiteral("bin/Resources/PrintFormats.ini"), QStringLiteral("bin/Lang/English.ini")}, false},
        {"installed: formats and languages", {QStringLiteral("share/orvoprint/Resources/PrintFormats.ini"),
                                              QStringLiteral("share/orvoprint/Lang/English.ini")}, true},
        {"installed: languages only", {QStringLiteral("share/orvoprint/Lang/English.ini")}, true},
        {"installed: formats only", {QStringLiteral("share/orvoprint/Resources/PrintFormats.ini")}, true},
        {"a share folder of another program", {QStringLiteral("share/other/Lang/English.ini")}, false},
        {"an empty share/orvoprint", {QStringLiteral("share/orvoprint/README")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A separate root per case keeps the files of one case from deciding the next.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/bin")));
        for (const QString &file : c.Files)
            WriteFile(root.path() + QLatin1Char('/') + file);
        // The folder is given without a trailing slash, yet the expected result below ends in one.
        SetExecutableFolder(root.path() + QStringLiteral("/bin"));
        const QString expected = c.Installed ? root.path() + QStringLiteral("/share/orvoprint/")
                                             : root.path() + QStringLiteral("/bin/");
        EXPECT_EQ(DataFolder().toStdString(), expected.toStdString());
    }
}

TEST_F(DataFolderTest, DoesNotDependOnTheCurrentFolder)
{
    WriteFile(Share() + QStringLiteral("Lang/English.ini"));
    const QString before = QDir::currentPath();
    // The data folder comes out the same from bin/, from inside share/orvoprint/ itself and from
    // the file-system root.
    for (const QString &current : {Bin(), Share(), QDir::rootPath()}) {
        SCOPED_TRACE(qPrintable(current));
        ASSERT_TRUE(QDir::setCurrent(current));
        EXPECT_EQ(DataFolder().toStdString(), Share().toStdString());
    }
    QDir::setCurrent(before);
}

TEST_F(DataFolderTest, LanguageAndFormatsFilesComeFromTheInstalledTree)
{
    WriteFile(Share() + QStringLiteral("Lang/English.ini"), "[FormPrint]\nFormPrint.Caption=Installed\n");
    WriteFile(Share() + QStringLiteral("Resources/PrintFormats.ini"));
    // A stray copy beside the executable is not the installed program's data.
    WriteFile(Bin() + QStringLiteral("Lang/English.ini"), "[FormPrint]\nFormPrint.Caption=Stray\n");

    // The Bin() copy says "Stray" and the Share() copy says "Installed", so the caption read below
    // shows which file was loaded.
    LoadLanguage(0);
    EXPECT_EQ(LangFileName.toStdString(), (Share() + QStringLiteral("Lang/English.ini")).toStdString());
    EXPECT_EQ(ReadLangString(QStringLiteral("FormPrint"), QStringLiteral("FormPrint.Caption"), QStringLiteral("-")).toStdString(),
              "Installed");
    EXPECT_EQ(DialogFormatsFile().toStdString(), (Share() + QStringLiteral("Resources/PrintFormats.ini")).toStdString());
}
