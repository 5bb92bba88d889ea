// The failures of a save or a print, worded at each edge: in English for the export command, in
// the interface language for the print dialog (the shipped language files, Russian without any).
#include "localization/JobErrors.h"

#include "imaging/SheetWriters.h"
#include "localization/IniLang.h"
#include "platform/UserFolders.h"

#include "TestHelpers.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <set>
#include <vector>

#include <sys/stat.h>

namespace {

// Builtin means no language file is loaded (LangCode -1); the others load the shipped English or
// German file.
enum TLanguage { Builtin, English, German };

// Switches the interface language between the built-in texts and the shipped files through the
// executable folder; TearDown drops the loaded language and clears the folder override so later
// tests look files up as usual.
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
        // An empty folder as the executable folder means LoadLanguage(0) finds no file; the check
        // on -1 confirms the built-in Russian texts are in use.
        if (Language == Builtin) {
            SetExecutableFolder(NoFiles.Path());
            LoadLanguage(0);
            ASSERT_EQ(LangCode, -1);
        } else {
            // The runtime bin folder holds the shipped language files; code 2 loads German and 0
            // loads English, and each is confirmed through LangCode.
            SetExecutableFolder(TestPaths::RuntimeBin());
            LoadLanguage(Language == German ? 2 : 0);
            ASSERT_EQ(LangCode, Language == German ? 2 : 0);
        }
    }
    // Stays empty; it gives the Builtin case a folder with no language files.
    TLanguageFolder NoFiles;
};

// Builds an error of Kind about File. Text carries words from elsewhere (server replies, a link
// target) and Number a value the message needs, such as a resolution of 0, a quality of 101, or
// job 42 shown as "Office-42".
TJobError Make(TJobErrorKind Kind, const char *File = "", const char *Text = "", int Number = 0)
{
    TJobError error = TJobError::Of(Kind, QString::fromUtf8(File));
    error.Text = QString::fromUtf8(Text);
    error.Number = Number;
    return error;
}

// A refusal naming the queue's own terms.
TJobError MakeWords(TJobErrorKind Kind, const char *File, QStringList Words)
{
    // Words fill the message in order; for OptionValueRefused they are option, refused value and
    // accepted values. An OptionMissing with a single word is worded as a printer with no options.
    TJobError error = TJobError::Of(Kind, QString::fromUtf8(File));
    error.Words = std::move(Words);
    return error;
}

// Every kind, as the command prints it and as the dialog shows it in German. Paths keep what
// looks like a placeholder; the print server's own words stay as they came, on a line of their
// own in the dialog.
TEST_F(JobErrorsTest, EveryKindInEnglishAndInTheInterfaceLanguage)
{
    using K = TJobErrorKind;
    // A load failure attached to a Picture error: English wording adds the detail after the path,
    // while the dialog uses the loader's "damaged" wording with the detail in parentheses.
    TLoadError damaged;
    damaged.Kind = TLoadErrorKind::Damaged;
    damaged.Detail = QStringLiteral("its picture data ends early");
    TJobError picture = Make(K::Picture, "/tmp/p.jpg");
    picture.Load = damaged;
    // The printer's own sentence: the command shows it unchanged, and the German dialog puts it on
    // its own line after a German lead-in.
    const char *const refusal = "The printer \"Office\" does not take media-type \"glossy\"; it takes: plain";
    struct Row
    {
        TJobError Error;
        std::string English; // the command's words
        std::string German;  // the dialog's, with the German language file
    };
    // Points the table fixes: Because adds the cause after ": ", nested as deep as it goes. A path
    // containing %1 or %2 comes out unchanged, so the file is not filled in as a placeholder.
    // Server text sits in parentheses in English but on its own "\r\n" line in German. An empty
    // Text drops the detail or uses a stock reason.
    const std::vector<Row> rows = {
        {Make(K::CannotWrite, "/tmp/a b/x.pdf"), "Cannot write \"/tmp/a b/x.pdf\"",
         "„/tmp/a b/x.pdf“ kann nicht geschrieben werden"},
        {Make(K::CannotWrite, "/tmp/x.pdf").Because(TJobError::OfSystem(ENOSPC)),
         "Cannot write \"/tmp/x.pdf\": No space left on device",
         "„/tmp/x.pdf“ kann nicht geschrieben werden: Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
        {Make(K::CannotWrite, "/tmp/%2 and %1.pdf").Because(Make(K::IsFolder)),
         "Cannot write \"/tmp/%2 and %1.pdf\": it is a folder",
         "„/tmp/%2 and %1.pdf“ kann nicht geschrieben werden: es ist ein Ordner"},
        {Make(K::CannotWriteIn, "/tmp").Because(TJobError::OfSystem(EACCES)), "Cannot write in \"/tmp\": Permission denied",
         "In „/tmp“ kann nicht geschrieben werden: Keine Berechtigung"},
        {Make(K::NoFileName), "No file name given", "Es wurde kein Dateiname angegeben"},
        {Make(K::InvalidResolution, "", "", 0), "Invalid resolution 0", "Ungültige Auflösung: 0"},
        {Make(K::InvalidJpegQuality, "", "", 101), "Invalid JPEG quality 101", "Ungültige JPEG-Qualität: 101"},
        {Make(K::NoSheet), "No sheet to save", "Kein Blatt zum Speichern"},
        {Make(K::PdfNotOpen), "The PDF document is not open", "Das PDF-Dokument ist nicht geöffnet"},
        {Make(K::PdfPageTooSmall), "The sheet is too small for a PDF page", "Das Blatt ist zu klein für eine PDF-Seite"},
        {Make(K::TiffNotOpen), "The TIFF file is not open", "Die TIFF-Datei ist nicht geöffnet"},
        {Make(K::SheetFileNotOpen), "No sheet file is open", "Keine Blattdatei ist geöffnet"},
        {Make(K::BandOutside), "A band does not fit its sheet", "Ein Streifen passt nicht auf sein Blatt"},
        {Make(K::NoPixels), "The sheet has no pixels", "Das Blatt hat keine Pixel"},
        {Make(K::JpegTooLarge, "", "", 65500), "A JPEG file holds at most 65500 × 65500 pixels",
         "Eine JPEG-Datei fasst höchstens 65500 × 65500 Pixel"},
        {Make(K::ProfileNotCompressed), "The colour profile could not be compressed",
         "Das Farbprofil konnte nicht komprimiert werden"},
        {Make(K::DataNotCompressed), "The image data could not be compressed",
         "Die Bilddaten konnten nicht komprimiert werden"},
        {TJobError::OfSystem(EFBIG), "File too large", "Datei zu groß"},
        // An error number the language files do not know keeps the system's words.
        {TJobError::OfSystem(EXDEV), "Invalid cross-device link", "Invalid cross-device link"},
        {Make(K::LinkToNothing, "", "nowhere.jpg"), "it is a link to \"nowhere.jpg\", which does not exist",
         "es ist ein Verweis auf „nowhere.jpg“, das es nicht gibt"},
        {Make(K::IsFolder), "it is a folder", "es ist ein Ordner"},
        {Make(K::NotRegularFile), "it is not a regular file", "es ist keine gewöhnliche Datei"},
        {Make(K::ReadOnly), "it is read-only", "sie ist schreibgeschützt"},
        {Make(K::NoFolder), "the folder does not exist", "der Ordner existiert nicht"},
        {Make(K::FileNotOpen), "the file is not open", "die Datei ist nicht geöffnet"},
        {Make(K::FileIncomplete), "the file is not complete", "die Datei ist nicht vollständig"},
        {Make(K::FileNotWritten), "the file could not be written", "die Datei konnte nicht geschrieben werden"},
        {Make(K::DataNotWritten), "the data could not be written", "die Daten konnten nicht geschrieben werden"},
        {Make(K::TiffTooLarge), "the sheets are too large for a TIFF file", "die Blätter sind zu groß für eine TIFF-Datei"},
        {Make(K::RowsMissing), "a sheet ended before all its rows came", "ein Blatt endete, bevor alle seine Zeilen kamen"},
        {Make(K::PageNotAdded), "the page could not be added", "die Seite konnte nicht hinzugefügt werden"},
        {Make(K::PrintResolution), "The print resolution must be positive.", "Die Druckauflösung muss größer als null sein."},
        {Make(K::NoPrinter), "No printer is available.", "Kein Drucker verfügbar."},
        {Make(K::NoPrinters), "No printers found", "Keine Drucker gefunden"},
        {MakeWords(K::UnknownPrinter, "Foto", {QStringLiteral("Office"), QStringLiteral("Lab")}),
         "Unknown printer \"Foto\"; available: Office, Lab", "Drucker „Foto“ nicht gefunden; verfügbare Drucker: Office, Lab"},
        {Make(K::NoPrinterSelected), "No printer selected", "Kein Drucker ausgewählt"},
        {MakeWords(K::NotBorderless, "Office", {QStringLiteral("100 × 150 mm"), QStringLiteral("10x15 %1")}),
         "The printer \"Office\" cannot print 100 × 150 mm (\"10x15 %1\") borderless",
         "Der Drucker „Office“ kann 100 × 150 mm („10x15 %1“) nicht randlos drucken"},
        {Make(K::OptionsUnknown, "Office"), "The printer \"Office\" does not tell which options it takes",
         "Der Drucker „Office“ gibt nicht an, welche Einstellungen er annimmt"},
        // The queue's option and value names stay as the queue spells them.
        {MakeWords(K::OptionByLayout, "Office", {QStringLiteral("media")}),
         "The option media follows the layout and cannot be given",
         "Die Einstellung media folgt dem Layout und kann nicht angegeben werden"},
        {MakeWords(K::OptionMissing, "Office",
                   {QStringLiteral("ColorModel"), QStringLiteral("InputSlot"), QStringLiteral("Resolution")}),
         "The printer \"Office\" has no option ColorModel; its options: InputSlot, Resolution",
         "Die Einstellung ColorModel gibt es nicht; Einstellungen des Druckers: InputSlot, Resolution"},
        {MakeWords(K::OptionMissing, "Office", {QStringLiteral("ColorModel")}),
         "The printer \"Office\" has no option ColorModel; its options: none",
         "Die Einstellung ColorModel gibt es nicht: Der Drucker hat keine Einstellungen"},
        {MakeWords(K::OptionValueRefused, "Office",
                   {QStringLiteral("MediaType"), QStringLiteral("Vinyl"), QStringLiteral("Plain, Glossy")}),
         "The printer \"Office\" does not take MediaType=Vinyl; MediaType takes: Plain, Glossy",
         "Die Einstellung MediaType kann nicht Vinyl sein; zulässige Werte: Plain, Glossy"},
        {Make(K::PrintDocumentCreate).Because(Make(K::CannotWriteIn, "/tmp").Because(TJobError::OfSystem(ENOSPC))),
         "Cannot create the print document: Cannot write in \"/tmp\": No space left on device",
         "Das Druckdokument kann nicht erstellt werden: In „/tmp“ kann nicht geschrieben werden: Auf dem Gerät ist "
         "kein Speicherplatz mehr verfügbar"},
        {Make(K::PrintDocumentWrite).Because(Make(K::PageNotAdded)),
         "Cannot write the print document: the page could not be added",
         "Das Druckdokument kann nicht geschrieben werden: die Seite konnte nicht hinzugefügt werden"},
        {Make(K::PrintNotOpen), "The print job is not open.", "Der Druckauftrag ist nicht geöffnet."},
        {Make(K::PrintSheetEmpty), "The sheet to print is empty.", "Das zu druckende Blatt ist leer."},
        {Make(K::PrinterGone, "Office"), "The printer \"Office\" is no longer there: nothing was printed",
         "Den Drucker „Office“ gibt es nicht mehr: Es wurde nichts gedruckt"},
        {Make(K::ServerUnreachable, "Office", "Connection refused"),
         "Cannot send the job to the printer \"Office\": the print server cannot be reached (Connection refused)",
         "Der Auftrag kann nicht an den Drucker „Office“ gesendet werden: Der Druckserver ist nicht erreichbar\r\n"
         "Connection refused"},
        {Make(K::PrinterRejecting, "Office", "the printer is out of paper"),
         "The printer \"Office\" does not accept jobs (the printer is out of paper): nothing was sent",
         "Der Drucker „Office“ nimmt keine Aufträge an: Es wurde nichts gesendet\r\nthe printer is out of paper"},
        {Make(K::PrinterRejecting, "Office"), "The printer \"Office\" does not accept jobs: nothing was sent",
         "Der Drucker „Office“ nimmt keine Aufträge an: Es wurde nichts gesendet"},
        {Make(K::PrinterStopped, "Office"),
         "The printer \"Office\" is stopped: nothing was sent; resume the printer and print again",
         "Der Drucker „Office“ ist angehalten: Es wurde nichts gesendet; setzen Sie den Drucker fort und drucken Sie "
         "erneut"},
        {Make(K::PrinterUnreachable, "Office", "Connection refused"), "Cannot reach the printer \"Office\": Connection refused",
         "Der Drucker „Office“ ist nicht erreichbar\r\nConnection refused"},
        {Make(K::PrinterSilent, "Office", "Bad Request"), "The printer \"Office\" does not describe itself: Bad Request",
         "Der Drucker „Office“ gibt seine Eigenschaften nicht an\r\nBad Request"},
        {Make(K::OptionRefused, "Office", refusal), refusal,
         std::string("Der Drucker „Office“ nimmt eine Einstellung dieses Drucks nicht an\r\n") + refusal},
        {Make(K::OptionRefused, "Office")
             .Because(MakeWords(K::OptionValueRefused, "Office",
                                {QStringLiteral("copies"), QStringLiteral("0"), QStringLiteral("1-99")})),
         "The printer \"Office\" does not take copies=0; copies takes: 1-99",
         "Der Drucker „Office“ nimmt eine Einstellung dieses Drucks nicht an\r\n"
         "Die Einstellung copies kann nicht 0 sein; zulässige Werte: 1-99"},
        {Make(K::JobRefused, "Office", "Forbidden"), "The printer \"Office\" did not accept the job: Forbidden",
         "Der Drucker „Office“ hat den Auftrag nicht angenommen: Forbidden"},
        {Make(K::DocumentNotTaken, "Office", "Forbidden"), "The printer \"Office\" did not take the document: Forbidden",
         "Der Drucker „Office“ hat das Dokument nicht übernommen\r\nForbidden"},
        {Make(K::DocumentRefused, "Office", "Forbidden"), "The printer \"Office\" did not accept the document: Forbidden",
         "Der Drucker „Office“ hat das Dokument nicht angenommen\r\nForbidden"},
        {Make(K::DocumentNotSent, "Office", "Broken pipe"),
         "The document could not be sent to the printer \"Office\": Broken pipe",
         "Das Dokument konnte nicht an den Drucker „Office“ gesendet werden\r\nBroken pipe"},
        {Make(K::DocumentUnreadable, "Office", "Permission denied"), "Cannot read the print document: Permission denied",
         "Das Druckdokument kann nicht gelesen werden\r\nPermission denied"},
        {Make(K::JobCancelled, "Office", "", 42), "The job Office-42 was cancelled before it was printed",
         "Der Auftrag Office-42 wurde abgebrochen, bevor er gedruckt wurde"},
        {Make(K::JobNotPrinted, "Office", "", 42),
         "The printer \"Office\" did not print the job Office-42: the print system gave up on it",
         "Der Drucker „Office“ hat den Auftrag Office-42 nicht gedruckt\r\ndas Drucksystem hat ihn aufgegeben"},
        {Make(K::JobNotPrinted, "Office", "the printer is out of paper", 42),
         "The printer \"Office\" did not print the job Office-42: the printer is out of paper",
         "Der Drucker „Office“ hat den Auftrag Office-42 nicht gedruckt\r\nthe printer is out of paper"},
        {Make(K::JobWaits, "Office", "the printer is out of paper", 42),
         "The job Office-42 waits in the queue: the printer is out of paper",
         "Der Auftrag Office-42 wartet in der Warteschlange\r\nthe printer is out of paper"},
        {Make(K::JobWaits, "Office", "", 42), "The job Office-42 waits in the queue: the printer has stopped",
         "Der Auftrag Office-42 wartet in der Warteschlange\r\nder Drucker ist angehalten"},
        // A picture that could not be read keeps the loader's kind: the dialog words it as it
        // words a load, the decoder's account in its own words.
        {picture, "Cannot load the picture \"/tmp/p.jpg\": its picture data ends early",
         "/tmp/p.jpg\r\nDie Datei ist beschädigt (its picture data ends early)"},
        {Make(K::Picture, "/tmp/p.jpg", "Invalid image format"), "Cannot load the picture \"/tmp/p.jpg\": Invalid image format",
         "/tmp/p.jpg\r\nInvalid image format"},
        {TJobError::OfWords(QStringLiteral("Not enough memory for a sheet of 9 × 9 pixels.")),
         "Not enough memory for a sheet of 9 × 9 pixels.", "Not enough memory for a sheet of 9 × 9 pixels."},
        {TJobError(), "", ""},
    };
    // German is loaded once for the whole table; JobErrorInEnglish must give English words
    // whatever language is loaded.
    Use(German);
    // Collects every kind the rows cover, so the loop at the end can require each integer from
    // None to Words to appear.
    std::set<int> kinds;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.English);
        kinds.insert(int(r.Error.Kind));
        // The same error object is worded twice; the wording is built when asked for, not stored
        // in the error.
        EXPECT_EQ(JobErrorInEnglish(r.Error).toStdString(), r.English);
        EXPECT_EQ(JobErrorForUser(r.Error).toStdString(), r.German);
    }
    // A kind added later needs its words here too.
    for (int kind = int(K::None); kind <= int(K::Words); ++kind)
        EXPECT_TRUE(kinds.count(kind)) << "kind " << kind << " has no row";
}

// Runs a save of Sheets to File as the print dialog's job does; the writer's failure, none when
// it succeeded.
TJobError SaveError(TSheetFileType Type, const QString &File, const std::vector<TBitmap32> &Sheets)
{
    // Mirrors a print-dialog save. Sheets must not be empty, because the size comes from the first
    // sheet. Each sheet is sent whole, and only the last one is flagged as final. Sending stops at
    // the first failure.
    auto writer = CreateSheetFileWriter(Type, File);
    TSheetJobInfo info;
    info.SheetCount = int(Sheets.size());
    info.SheetWidth = Sheets.front().Width();
    info.SheetHeight = Sheets.front().Height();
    bool ok = writer->Open(info);
    for (size_t i = 0; ok && i < Sheets.size(); ++i)
        ok = SendWholeSheet(*writer, Sheets[i], false, i + 1 == Sheets.size());
    // Finish is called before "&& ok" is evaluated, so it runs even after a failure (reporting
    // Failed); a Finish that succeeds cannot hide an earlier failure.
    ok = writer->Finish(ok ? TJobEnd::Completed : TJobEnd::Failed) && ok;
    // Success is reported as a default TJobError; otherwise the writer's own recorded failure is
    // returned.
    return ok ? TJobError() : writer->Failure();
}

// Each way a save can fail that a user meets, through the real writers: the kind they report,
// worded for the command and in the dialog's three languages, the path kept as it is.
TEST_F(JobErrorsTest, WritersFailuresInTheInterfaceLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder that has a file name, so the PDF writer meets a folder where it expects a file.
    const QString folder = dir.filePath(QStringLiteral("taken.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString readOnly = dir.filePath(QStringLiteral("old.png"));
    {
        QFile f(readOnly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // Mode 0444 makes the existing PNG read-only before the writer tries to replace it.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    const QString dangling = dir.filePath(QStringLiteral("link.jpg"));
    // A symbolic link to a relative target that does not exist, which the writer reports with the
    // target's name.
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere.jpg"), dangling));
    // Its parent folder "gone" is never created.
    const QString missing = dir.filePath(QStringLiteral("gone/sheets.tif"));
    const QString large = dir.filePath(QStringLiteral("large.pdf"));

    // One small white sheet is enough for the failures that happen when the file is opened; two
    // 400 × 400 noise sheets are expected to push the PDF past the 64 KiB limit set below.
    const TBitmap32 small(40, 40, 0xFFFFFFFFu);
    const TBitmap32 noisy = NoiseSheet(400, 400);
    struct Row
    {
        const char *How;
        TSheetFileType Type;
        QString File;
        std::vector<TBitmap32> Sheets;
        TJobErrorKind Reason; // the cause of "cannot write"
        // The built-in Russian wording; %1 is replaced below by the path as shown to the user.
        const char *Builtin;  // %1: the file as the user writes it
        const char *English;
        const char *German;
    };
    const std::vector<Row> rows = {
        {"a folder has the name", TSheetFileType::Pdf, folder, {small}, TJobErrorKind::IsFolder,
         "Не удалось записать «%1»: это папка", "Cannot write \"%1\": it is a folder",
         "„%1“ kann nicht geschrieben werden: es ist ein Ordner"},
        {"the folder is missing", TSheetFileType::Tiff, missing, {small}, TJobErrorKind::NoFolder,
         "Не удалось записать «%1»: папка не существует", "Cannot write \"%1\": the folder does not exist",
         "„%1“ kann nicht geschrieben werden: der Ordner existiert nicht"},
        {"read-only file", TSheetFileType::Png, readOnly, {small}, TJobErrorKind::ReadOnly,
         "Не удалось записать «%1»: файл доступен только для чтения", "Cannot write \"%1\": it is read-only",
         "„%1“ kann nicht geschrieben werden: sie ist schreibgeschützt"},
        {"link to nothing", TSheetFileType::Jpeg, dangling, {small}, TJobErrorKind::LinkToNothing,
         "Не удалось записать «%1»: это ссылка на «nowhere.jpg», которого не существует",
         "Cannot write \"%1\": it is a link to \"nowhere.jpg\", which does not exist",
         "„%1“ kann nicht geschrieben werden: es ist ein Verweis auf „nowhere.jpg“, das es nicht gibt"},
        // The system's own error: a file size limit stands in for a full disk.
        {"file too large", TSheetFileType::Pdf, large, {noisy, noisy}, TJobErrorKind::System,
         "Не удалось записать «%1»: Файл слишком большой", "Cannot write \"%1\": File too large",
         "„%1“ kann nicht geschrieben werden: Datei zu groß"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.How);
        TJobError error;
        {
            // The size limit lasts only for this block, so it ends before the checks and later
            // rows start without it; 64 * 1024 is 65536 bytes.
            TFileSizeLimit limit(64 * 1024);
            ASSERT_TRUE(limit.Active());
            error = SaveError(r.Type, r.File, r.Sheets);
        }
        // Every row fails as CannotWrite with the row's kind as its cause, and keeps the file
        // exactly as it was given.
        ASSERT_EQ(error.Kind, TJobErrorKind::CannotWrite);
        EXPECT_EQ(error.File, r.File);
        ASSERT_TRUE(error.Cause);
        EXPECT_EQ(error.Cause->Kind, r.Reason);
        // The path as shown to the user; with "/" as the native separator it stays the same.
        const QString shown = QDir::toNativeSeparators(r.File);
        EXPECT_EQ(JobErrorInEnglish(error).toStdString(), QString::fromUtf8(r.English).arg(shown).toStdString());
        // The one saved error is worded in all three dialog languages; Use reloads the language
        // for each, and Builtin checks the texts without any file.
        for (const auto &[language, expected] : {std::pair{Builtin, r.Builtin}, std::pair{English, r.English},
                                                 std::pair{German, r.German}}) {
            SCOPED_TRACE(int(language));
            Use(language);
            // The expected text gets the shown path in place of %1 before it is compared.
            EXPECT_EQ(JobErrorForUser(error).toStdString(), QString::fromUtf8(expected).arg(shown).toStdString());
        }
    }
}

} // namespace
