// The one print or save job of the dialog and the command: from the picture file to the output,
// stopped at any share of the work, refusing what it cannot do, and leaving the user's files as
// they were whenever it does not complete.
#include "CupsTestServer.h"
#include "TestHelpers.h"

#include "printing/Printers.h"
#include "printing/SheetJob.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <map>

namespace {

// A photo-like picture: a gradient under a fine pattern, so every band of a sheet has work.
bool WritePicture(const QString &File, int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / Width, y * 255 / Height, ((x ^ y) & 8) ? 200 : 40));
    return image.save(File, "PNG");
}

const char *Extension(TSheetFileType Type)
{
    switch (Type) {
    case TSheetFileType::Pdf: return "pdf";
    case TSheetFileType::Tiff: return "tif";
    case TSheetFileType::Png: return "png";
    case TSheetFileType::Jpeg: return "jpg";
    }
    return "";
}

class SheetJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(Spool.isValid());
        // A print writes its document in the temporary folder: this test's own.
        FOldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", Spool.path().toLocal8Bit());
        Picture = Dir.filePath(QStringLiteral("picture.png"));
        ASSERT_TRUE(WritePicture(Picture, 900, 600));
    }
    void TearDown() override
    {
        if (FOldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", FOldTmp);
    }

    // A strip of 50 x 500 mm at 300 dpi (591 x 5906 pixels): a dozen bands of a few rows' worth
    // of work each, so a share of the job falls inside a sheet. Each copy fills a sheet.
    TJobRequest Request(TJobOutput Output, TSheetFileType Type, int Sheets) const
    {
        TJobRequest r;
        r.Format = TestPageFormat(puMm, 50, 500);
        r.Orientation = TOrientation::Portrait; // the picture is wide: it would turn the strip
        r.Dpi = 300;
        r.Placement = TPlacement::Fill;
        r.Copies = Sheets;
        r.Output = Output;
        r.FileType = Type;
        r.OutputFile = Dir.filePath(QStringLiteral("out.") + QLatin1String(Extension(Type)));
        if (Output == TJobOutput::Printer)
            r.Queue = CupsTestServer::Queue();
        return r;
    }

    // Puts an old file at every name the job would write; returns them with their bytes.
    std::map<QString, QByteArray> OldFiles(const TJobRequest &R, int Sheets) const
    {
        std::map<QString, QByteArray> old;
        if (R.Output != TJobOutput::File)
            return old;
        for (const QString &file : JobOutputFiles(R.FileType, R.OutputFile, Sheets)) {
            const QByteArray bytes = "the user's own " + QFileInfo(file).fileName().toUtf8();
            EXPECT_TRUE(WriteAll(file, bytes));
            old[file] = bytes;
        }
        return old;
    }

    QTemporaryDir Dir;
    QTemporaryDir Spool;
    QString Picture;
    TPrinterObject Printers;

private:
    QByteArray FOldTmp;
};

struct TStopCase
{
    TJobOutput Output;
    TSheetFileType Type;
    int Sheets;
    double Share; // of the job's work done when the user stops
};

std::string StopCaseName(const TStopCase &C)
{
    const std::string what = C.Output == TJobOutput::Printer ? "Print" : Extension(C.Type);
    return what + "_" + std::to_string(C.Sheets) + "Sheets_At" + std::to_string(int(std::lround(C.Share * 100)));
}

class SheetJobStopped : public SheetJob, public ::testing::WithParamInterface<TStopCase>
{
};

// The stop is heard wherever it comes: on the first band, mid-sheet, at the last band of the last
// sheet. The old files stay byte for byte, nothing is left half-written, nothing is printed;
// PNG and JPEG sheets finished before the stop are kept and named, and nothing else is new.
TEST_P(SheetJobStopped, LeavesTheOldFilesAndNothingNew)
{
    const TStopCase c = GetParam();
    if (c.Output == TJobOutput::Printer) {
        const QString missing = CupsTestServer::Missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
    const TJobRequest request = Request(c.Output, c.Type, c.Sheets);
    const std::map<QString, QByteArray> old = OldFiles(request, c.Sheets);
    const QStringList before = FolderEntries(Dir.path());
    const QList<int> jobsBefore = c.Output == TJobOutput::Printer ? CupsTestServer::JobIds() : QList<int>();

    TSheetJobInput input;
    input.Picture = Picture;
    input.Printers = &Printers;
    input.AnyPaper = true; // the strip is no paper of the queue's list
    TSheetJob job(request, input);
    bool stop = false;
    int maximum = -1, last = -1;
    bool monotonic = true;
    TDrawPagesCallbacks callbacks;
    callbacks.Progress = [&](int Maximum, int Position) {
        if (maximum >= 0 && Maximum != maximum)
            monotonic = false;
        if (Position < last)
            monotonic = false;
        maximum = Maximum;
        last = Position;
        if (Maximum > 0 && Position >= int(c.Share * Maximum))
            stop = true;
    };
    callbacks.Stopped = [&] { return stop; };
    const TSheetJobResult &result = job.Run(callbacks);

    EXPECT_TRUE(result.Stopped);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Failure, TSheetJobFailure::None) << result.Reason.toStdString();
    EXPECT_TRUE(monotonic);
    // Enough steps that each share stops a different piece of the work.
    EXPECT_GE(maximum, 10);

    // Only separate sheet files can have been finished before the stop.
    if (c.Output != TJobOutput::File || c.Type == TSheetFileType::Pdf || c.Type == TSheetFileType::Tiff) {
        EXPECT_TRUE(result.Made.isEmpty()) << result.Made.join(QLatin1Char(' ')).toStdString();
    }
    for (const auto &[file, bytes] : old) {
        if (result.Made.contains(file)) {
            // A finished sheet: a whole picture of the sheet's size.
            QImageReader reader(file);
            EXPECT_EQ(reader.size(), QSize(591, 5906)) << file.toStdString();
        } else {
            EXPECT_EQ(ReadAll(file), bytes) << file.toStdString();
        }
    }
    for (const QString &file : result.Made) {
        EXPECT_TRUE(old.count(file)) << "not a planned sheet file: " << file.toStdString();
    }
    EXPECT_EQ(FolderEntries(Dir.path()), before);
    EXPECT_TRUE(QDir(Spool.path()).isEmpty());
    if (c.Output == TJobOutput::Printer) {
        EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);
    }
}

std::vector<TStopCase> StopCases()
{
    std::vector<TStopCase> cases;
    const std::pair<TJobOutput, TSheetFileType> outputs[] = {
        {TJobOutput::File, TSheetFileType::Pdf},  {TJobOutput::File, TSheetFileType::Tiff},
        {TJobOutput::File, TSheetFileType::Png},  {TJobOutput::File, TSheetFileType::Jpeg},
        {TJobOutput::Printer, TSheetFileType::Pdf},
    };
    for (const auto &[output, type] : outputs)
        for (int sheets : {1, 9})
            for (double share : {0.10, 0.50, 0.95, 1.0})
                cases.push_back({output, type, sheets, share});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, SheetJobStopped, ::testing::ValuesIn(StopCases()),
                         [](const auto &Info) { return StopCaseName(Info.param); });

// What the job refuses, it refuses before anything is written or printed, and says which part
// failed for the front end to word.
TEST_F(SheetJob, RefusesWhatItCannotDoAndWritesNothing)
{
    const QString missing = CupsTestServer::Missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    struct Row
    {
        const char *Name;
        std::function<void(TJobRequest &, TSheetJobInput &)> Set;
        TSheetJobFailure Failure;
        bool Stopped;
        const char *Says; // in Reason or File
    };
    const QString other = Dir.filePath(QStringLiteral("other.png"));
    const std::vector<Row> rows = {
        {"a picture that is not there",
         [&](TJobRequest &, TSheetJobInput &I) { I.Picture = Dir.filePath(QStringLiteral("none.png")); },
         TSheetJobFailure::Picture, false, "none.png"},
        {"a file that is not a picture",
         [&](TJobRequest &, TSheetJobInput &I) {
             ASSERT_TRUE(WriteAll(other, "not a picture at all"));
             I.Picture = other;
         },
         TSheetJobFailure::Picture, false, "other.png"},
        {"a picture replaced after it was laid out",
         [&](TJobRequest &, TSheetJobInput &I) {
             ASSERT_TRUE(WritePicture(other, 900, 600));
             I.LaidOut = StampPictureFile(other, QSize(900, 600));
             ASSERT_TRUE(WritePicture(other, 600, 900));
             I.Picture = other;
         },
         TSheetJobFailure::PictureChanged, false, "other.png"},
        {"a picture of another size than laid out",
         [&](TJobRequest &, TSheetJobInput &I) { I.LaidOut = StampPictureFile(I.Picture, QSize(1800, 1200)); },
         TSheetJobFailure::PictureChanged, false, "picture.png"},
        {"margins wider than the paper",
         [](TJobRequest &R, TSheetJobInput &) { R.Margins = {80.0, 0.0, 80.0, 0.0}; }, TSheetJobFailure::Layout,
         false, "argin"},
        {"a printer that is not there",
         [](TJobRequest &R, TSheetJobInput &) {
             R.Output = TJobOutput::Printer;
             R.Queue = QStringLiteral("NoSuchQueue");
         },
         TSheetJobFailure::Printer, false, "NoSuchQueue"},
        {"a print without a printer object",
         [](TJobRequest &R, TSheetJobInput &I) {
             R.Output = TJobOutput::Printer;
             I.Printers = nullptr;
         },
         TSheetJobFailure::Printer, false, "printer"},
        {"a save into a folder that is not there",
         [&](TJobRequest &R, TSheetJobInput &) { R.OutputFile = Dir.filePath(QStringLiteral("none/out.pdf")); },
         TSheetJobFailure::Output, false, "none"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TJobRequest request = Request(TJobOutput::File, TSheetFileType::Pdf, 2);
        const std::map<QString, QByteArray> old = OldFiles(request, 2);
        TSheetJobInput input;
        input.Picture = Picture;
        input.Printers = &Printers;
        row.Set(request, input);
        const QStringList before = FolderEntries(Dir.path());
        const QList<int> jobsBefore = CupsTestServer::JobIds();
        TSheetJob job(request, input);
        const TSheetJobResult &result = job.Run();
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Stopped, row.Stopped);
        EXPECT_EQ(int(result.Failure), int(row.Failure)) << result.Reason.toStdString();
        EXPECT_TRUE(result.Reason.contains(QLatin1String(row.Says)) || result.File.contains(QLatin1String(row.Says)))
            << result.Reason.toStdString() << " / " << result.File.toStdString();
        EXPECT_TRUE(result.Made.isEmpty());
        // A picture that cannot be read keeps the loader's kind, for the dialog to word.
        if (row.Failure == TSheetJobFailure::Picture) {
            EXPECT_EQ(result.Error.Kind, TJobErrorKind::Picture);
            EXPECT_EQ(result.Error.File, input.Picture);
            EXPECT_EQ(result.Error.Load.Kind, input.Picture.endsWith(QLatin1String("none.png")) ? TLoadErrorKind::NotFound
                                                                                                : TLoadErrorKind::InvalidFormat);
        }
        // So does a printer that cannot be had: no printer object at all, or a queue not listed.
        if (row.Failure == TSheetJobFailure::Printer) {
            EXPECT_EQ(result.Error.Kind, input.Printers ? TJobErrorKind::UnknownPrinter : TJobErrorKind::NoPrinter);
            EXPECT_EQ(JobErrorInEnglish(result.Error), result.Reason);
        }
        for (const auto &[file, bytes] : old)
            EXPECT_EQ(ReadAll(file), bytes) << file.toStdString();
        EXPECT_EQ(FolderEntries(Dir.path()), before);
        EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);
        QFile::remove(other);
    }
}

// A stop before the job starts, while the printer and the layout are made ready, or while the
// picture is read ends it before anything is drawn: nothing is written.
TEST_F(SheetJob, AStopBeforeTheDrawingWritesNothing)
{
    for (int heardAt : {1, 2, 3, 4}) {
        SCOPED_TRACE(heardAt);
        const TJobRequest request = Request(TJobOutput::File, TSheetFileType::Tiff, 1);
        const std::map<QString, QByteArray> old = OldFiles(request, 1);
        const QStringList before = FolderEntries(Dir.path());
        TSheetJobInput input;
        input.Picture = Picture;
        TSheetJob job(request, input);
        int asked = 0;
        bool progressed = false;
        TDrawPagesCallbacks callbacks;
        callbacks.Stopped = [&] { return ++asked >= heardAt; };
        callbacks.Progress = [&](int, int) { progressed = true; };
        const TSheetJobResult &result = job.Run(callbacks);
        EXPECT_TRUE(result.Stopped);
        EXPECT_FALSE(progressed);
        EXPECT_EQ(ReadAll(request.OutputFile), old.at(request.OutputFile));
        EXPECT_EQ(FolderEntries(Dir.path()), before);
    }
}

// A job completes from the picture's header (the command) or from the size it was laid out at
// (the dialog) alike: pdfinfo reads a page for each sheet, of the strip's size in points.
TEST_F(SheetJob, CompletesLaidOutFromTheHeaderOrByTheCaller)
{
    for (bool laidOut : {false, true}) {
        SCOPED_TRACE(laidOut);
        const TJobRequest request = Request(TJobOutput::File, TSheetFileType::Pdf, 2);
        const std::map<QString, QByteArray> old = OldFiles(request, 2);
        TSheetJobInput input;
        input.Picture = Picture;
        if (laidOut)
            input.LaidOut = StampPictureFile(Picture, QSize(900, 600));
        TSheetJob job(request, input);
        int maximum = 0, last = -1;
        TDrawPagesCallbacks callbacks;
        callbacks.Progress = [&](int Maximum, int Position) {
            maximum = Maximum;
            last = Position;
        };
        const TSheetJobResult &result = job.Run(callbacks);
        ASSERT_TRUE(result.Ok) << result.Reason.toStdString();
        EXPECT_EQ(result.Made, QStringList{request.OutputFile});
        EXPECT_GT(maximum, 0);
        EXPECT_EQ(last, maximum);
        EXPECT_EQ(job.Settings().PictureWidth, 900);
        EXPECT_EQ(job.Settings().PictureHeight, 600);
        // 591 x 5906 pixels at 300 dpi: 141.84 x 1417.44 points, rounded.
        CupsTestServer::TPdfInfo info;
        ASSERT_TRUE(CupsTestServer::PdfInfo(request.OutputFile, &info));
        EXPECT_EQ(info.Pages, 2);
        EXPECT_DOUBLE_EQ(info.Width, 142);
        EXPECT_DOUBLE_EQ(info.Height, 1417);
    }
}

} // namespace
