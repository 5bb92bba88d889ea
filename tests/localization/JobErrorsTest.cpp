// The sheet writers' and the print output's failures as the print dialog shows them: in the
// interface language, from the shipped language files, Russian without any.
#include "localization/JobErrors.h"

#include "imaging/SheetWriters.h"
#include "localization/IniLang.h"
#include "platform/UserFolders.h"

#include "TestHelpers.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

enum TLanguage { Builtin, English, German };

class JobErrorsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        IniLangFinalization();
        SetExecutableFolder(QString());
    }
    // The shipped file of the language, or none at all.
    void Use(TLanguage Language)
    {
        if (Language == Builtin) {
            SetExecutableFolder(NoFiles.Path());
            LoadLanguage(0);
            ASSERT_EQ(LangCode, -1);
        } else {
            SetExecutableFolder(TestPaths::RuntimeBin());
            LoadLanguage(Language == German ? 2 : 0);
            ASSERT_EQ(LangCode, Language == German ? 2 : 0);
        }
    }
    TLanguageFolder NoFiles;
};

// Runs a save of Sheets to File as the print dialog's job does; the writer's error, empty when
// it succeeded.
QString SaveError(TSheetFileType Type, const QString &File, const std::vector<TBitmap32> &Sheets)
{
    auto writer = CreateSheetFileWriter(Type, File);
    TSheetJobInfo info;
    info.SheetCount = int(Sheets.size());
    info.SheetWidth = Sheets.front().Width();
    info.SheetHeight = Sheets.front().Height();
    bool ok = writer->Open(info);
    for (size_t i = 0; ok && i < Sheets.size(); ++i)
        ok = SendWholeSheet(*writer, Sheets[i], false, i + 1 == Sheets.size());
    ok = writer->Finish(ok ? TJobEnd::Completed : TJobEnd::Failed) && ok;
    return ok ? QString() : writer->Error();
}

// Each way a save can fail that a user meets, through the real writers: the message in the
// three languages, the path kept as it is.
TEST_F(JobErrorsTest, WritersFailuresInTheInterfaceLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("taken.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString readOnly = dir.filePath(QStringLiteral("old.png"));
    {
        QFile f(readOnly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    const QString dangling = dir.filePath(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere.jpg"), dangling));
    const QString missing = dir.filePath(QStringLiteral("gone/sheets.tif"));
    const QString large = dir.filePath(QStringLiteral("large.pdf"));

    const TBitmap32 small(40, 40, 0xFFFFFFFFu);
    const TBitmap32 noisy = NoiseSheet(400, 400);
    struct Row
    {
        const char *How;
        TSheetFileType Type;
        QString File;
        std::vector<TBitmap32> Sheets;
        const char *Builtin; // %1: the file as the user writes it
        const char *English;
        const char *German;
    };
    const std::vector<Row> rows = {
        {"a folder has the name", TSheetFileType::Pdf, folder, {small}, "Не удалось записать «%1»: это папка",
         "Cannot write \"%1\": it is a folder", "„%1“ kann nicht geschrieben werden: es ist ein Ordner"},
        {"the folder is missing", TSheetFileType::Tiff, missing, {small}, "Не удалось записать «%1»: папка не существует",
         "Cannot write \"%1\": the folder does not exist", "„%1“ kann nicht geschrieben werden: der Ordner existiert nicht"},
        {"read-only file", TSheetFileType::Png, readOnly, {small},
         "Не удалось записать «%1»: файл доступен только для чтения", "Cannot write \"%1\": it is read-only",
         "„%1“ kann nicht geschrieben werden: sie ist schreibgeschützt"},
        {"link to nothing", TSheetFileType::Jpeg, dangling, {small},
         "Не удалось записать «%1»: это ссылка на «nowhere.jpg», которого не существует",
         "Cannot write \"%1\": it is a link to \"nowhere.jpg\", which does not exist",
         "„%1“ kann nicht geschrieben werden: es ist ein Verweis auf „nowhere.jpg“, das es nicht gibt"},
        // The system's own words: a file size limit stands in for a full disk.
        {"file too large", TSheetFileType::Pdf, large, {noisy, noisy}, "Не удалось записать «%1»: Файл слишком большой",
         "Cannot write \"%1\": File too large", "„%1“ kann nicht geschrieben werden: Datei zu groß"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.How);
        QString error;
        {
            TFileSizeLimit limit(64 * 1024);
            ASSERT_TRUE(limit.Active());
            error = SaveError(r.Type, r.File, r.Sheets);
        }
        ASSERT_FALSE(error.isEmpty());
        const QString shown = QDir::toNativeSeparators(r.File);
        for (const auto &[language, expected] : {std::pair{Builtin, r.Builtin}, std::pair{English, r.English},
                                                 std::pair{German, r.German}}) {
            SCOPED_TRACE(int(language));
            Use(language);
            EXPECT_EQ(JobErrorForUser(error).toStdString(), QString::fromUtf8(expected).arg(shown).toStdString())
                << "writer: " << error.toStdString();
        }
    }
}

// Paths are never read as placeholders, texts that are none of the known ones pass as they are,
// and an unknown reason stays inside a translated message.
TEST_F(JobErrorsTest, PathsAndUnknownTextsStayAsTheyAre)
{
    Use(German);
    struct Row
    {
        const char *Error;
        const char *Shown;
    };
    const Row rows[] = {
        {"Cannot write \"/tmp/%2 and %1.pdf\": it is a folder", "„/tmp/%2 and %1.pdf“ kann nicht geschrieben werden: es ist ein Ordner"},
        {"Cannot write \"/tmp/a.pdf\": something new", "„/tmp/a.pdf“ kann nicht geschrieben werden: something new"},
        {"/tmp/picture.jpg\r\nInvalid image format", "/tmp/picture.jpg\r\nInvalid image format"},
        {"A JPEG file holds at most 65500 × 65500 pixels", "Eine JPEG-Datei fasst höchstens 65500 × 65500 Pixel"},
        {"A JPEG file holds at most 65500 × 1 pixels", "A JPEG file holds at most 65500 × 1 pixels"},
        // A print document that cannot be made, with the file's own message inside.
        {"Cannot create the print document: Cannot write in \"/tmp\": No space left on device",
         "Das Druckdokument kann nicht erstellt werden: In „/tmp“ kann nicht geschrieben werden: Auf dem Gerät ist kein "
         "Speicherplatz mehr verfügbar"},
        {"", ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(JobErrorForUser(QString::fromUtf8(r.Error)).toStdString(), std::string(r.Shown)) << r.Error;
}

// Every message the writers and the print output can give is one of the known ones: filled in,
// it reads differently in German. Read from their sources, so a message added later without a
// translation is found.
TEST_F(JobErrorsTest, EveryMessageOfTheWritersIsKnown)
{
    Use(German);
    const char *const sources[] = {
        "imaging/SheetWriters.cpp",     "imaging/PdfPageEncoder.cpp",   "imaging/TiffPageEncoder.cpp",
        "imaging/ImageFileEncoders.cpp", "imaging/SheetFilePlacements.cpp", "imaging/OutputFile.cpp",
        "imaging/PngSheetEncoder.cpp",
        "imaging/JpegSheetEncoder.cpp", "imaging/CheckedWriteDevice.h", "printing/PrintSink.cpp",
    };
    // A message: a literal that starts with a letter and holds words.
    static const QRegularExpression literal(QStringLiteral("QStringLiteral\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\)"));
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    int messages = 0;
    for (const char *source : sources) {
        QFile f(QStringLiteral(ORVO_SOURCE_DIR "/") + QLatin1String(source));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << source;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto it = literal.globalMatch(text); it.hasNext();) {
            QString message = it.next().captured(1);
            message.replace(QStringLiteral("\\\""), QStringLiteral("\""));
            if (message.isEmpty() || !message.front().isLetter() || !message.contains(QLatin1Char(' ')))
                continue;
            ++messages;
            // Placeholders filled in as the writers fill them: a number, a path (which some put in
            // quotes themselves), a reason of no known kind.
            const auto filled = [&](bool Quoted) {
                QString result = message;
                result.replace(placeholder, Quoted ? QStringLiteral("\"x\\1\"") : QStringLiteral("x\\1"));
                return result;
            };
            const bool known = JobErrorForUser(filled(false)) != filled(false) ||
                               JobErrorForUser(filled(true)) != filled(true);
            EXPECT_TRUE(known) << source << ": \"" << message.toStdString() << "\" stays English in the print dialog";
        }
    }
    EXPECT_GT(messages, 25);
}

} // namespace
