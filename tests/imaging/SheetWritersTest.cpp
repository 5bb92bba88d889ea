// The sheet file writers, checked with tools that are not ours: pdfinfo, pdfimages, qpdf,
// tiffinfo and ImageMagick's identify read what the writers produced.
#include "imaging/Bitmap32.h"
#include "imaging/ImageFileEncoders.h"
#include "imaging/PdfPageEncoder.h"
#include "imaging/SheetFilePlacements.h"
#include "imaging/SheetWriters.h"
#include "imaging/TiffLzw.h"
#include "imaging/TiffPageEncoder.h"

#include "TestHelpers.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A sheet with a pattern that any lossy coding would change: every pixel differs from its
// neighbours, with a white border like a real sheet.
TBitmap32 PatternSheet(int Width, int Height, int Variant)
{
    TBitmap32 sheet(Width, Height, 0xFFFFFFFFu);
    for (int y = 8; y < Height - 8; ++y)
        for (int x = 8; x < Width - 8; ++x) {
            const uint32_t r = uint32_t(x * 7 + Variant * 31) & 0xFF;
            const uint32_t g = uint32_t(y * 13 + x * 3) & 0xFF;
            const uint32_t b = uint32_t((x ^ y) + Variant) & 0xFF;
            sheet.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | b);
        }
    return sheet;
}

bool SamePixels(const QImage &Read, const TBitmap32 &Sheet)
{
    if (Read.size() != QSize(Sheet.Width(), Sheet.Height()))
        return false;
    const QImage a = Read.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((line[x] & 0xFFFFFFu) != (Sheet.Pixel(x, y) & 0xFFFFFFu))
                return false;
    }
    return true;
}

// The job of Sheets at Dpi, sized by its first sheet.
TSheetJobInfo JobInfo(const std::vector<TBitmap32> &Sheets, int Dpi)
{
    TSheetJobInfo info;
    info.Dpi = Dpi;
    info.SheetCount = int(Sheets.size());
    info.SheetWidth = Sheets.front().Width();
    info.SheetHeight = Sheets.front().Height();
    return info;
}

// Runs a writer over Sheets; Repeat[i] marks sheet i as equal to the one before.
// End: how the job ends after the last sheet (a cancel or a failure elsewhere in the job).
bool WriteSheets(TSheetSink &Sink, const std::vector<TBitmap32> &Sheets, const std::vector<bool> &Repeat, int Dpi,
                 TJobEnd End = TJobEnd::Completed)
{
    if (!Sink.Open(JobInfo(Sheets, Dpi)))
        return false;
    for (size_t i = 0; i < Sheets.size(); ++i)
        if (!SendWholeSheet(Sink, Sheets[i], i < Repeat.size() && Repeat[i], i + 1 == Sheets.size())) {
            Sink.Finish(TJobEnd::Failed);
            return false;
        }
    return Sink.Finish(End);
}

// Runs a writer over Sheets handed over in bands of rows, their heights taken from Heights in
// turn; a repeated sheet (Repeat[i]) gets no bands, as a job sends it.
bool WriteSheetsInBands(TSheetSink &Sink, const std::vector<TBitmap32> &Sheets, const std::vector<bool> &Repeat,
                        int Dpi, const std::vector<int> &Heights)
{
    if (!Sink.Open(JobInfo(Sheets, Dpi)))
        return false;
    size_t next = 0;
    for (size_t i = 0; i < Sheets.size(); ++i) {
        const TBitmap32 &sheet = Sheets[i];
        TSheetPage page;
        page.Width = sheet.Width();
        page.Height = sheet.Height();
        page.Opaque = sheet.IsOpaque();
        page.Final = i + 1 == Sheets.size();
        if (i < Repeat.size() && Repeat[i]) {
            if (!Sink.RepeatPage(page.Final)) {
                Sink.Finish(TJobEnd::Failed);
                return false;
            }
            continue;
        }
        bool ok = Sink.BeginPage(page);
        for (int top = 0; ok && top < sheet.Height();) {
            const int rows = std::min(Heights[next++ % Heights.size()], sheet.Height() - top);
            const QImage &image = sheet.Image();
            const QImage band(image.constScanLine(top), image.width(), rows, image.bytesPerLine(),
                              page.Opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
            ok = Sink.PageBand(band);
            top += rows;
        }
        if (!ok || !Sink.EndPage()) {
            Sink.Finish(TJobEnd::Failed);
            return false;
        }
    }
    return Sink.Finish(TJobEnd::Completed);
}

bool WriteFile(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Bytes) == Bytes.size();
}

QByteArray ReadFile(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t ModeOf(const QString &Path)
{
    struct stat st;
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

const TSheetFileType AllTypes[] = {TSheetFileType::Pdf, TSheetFileType::Tiff, TSheetFileType::Png,
                                   TSheetFileType::Jpeg};

QString NameFor(TSheetFileType Type, const char *Base)
{
    static const char *const extensions[] = {"", ".pdf", ".tif", ".png", ".jpg"};
    return QString::fromLatin1(Base) + QLatin1String(extensions[int(Type)]);
}

} // namespace

TEST(SheetWriters, SheetFileNames)
{
    struct Row { const char *Chosen; int Index; const char *Expected; };
    const Row rows[] = {
        {"/out/layout.jpg", 1, "/out/layout.jpg"},
        {"/out/layout.jpg", 2, "/out/layout_2.jpg"},
        {"/out/layout.jpg", 13, "/out/layout_13.jpg"},
        {"/out/my.sheets.png", 3, "/out/my.sheets_3.png"},
        {"/out/noext", 2, "/out/noext_2"},
        {"/out.d/noext", 2, "/out.d/noext_2"},
        {"bare.png", 2, "bare_2.png"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SheetFileName(QString::fromUtf8(r.Chosen), r.Index), QString::fromUtf8(r.Expected))
            << r.Chosen << " #" << r.Index;
}

TEST(SheetWriters, PageSizeInPointsRoundsHalvesToEven)
{
    struct Row { int W, H, Dpi, Wpt, Hpt; };
    const Row rows[] = {
        {2480, 3508, 300, 595, 842}, // A4 portrait
        {7016, 4961, 600, 842, 595}, // A4 landscape
        {1654, 2339, 200, 595, 842},
        {25, 75, 200, 9, 27},        // 9.0 and 27.0 exactly
        {125, 175, 720, 12, 18},     // 12.5 → 12, 17.5 → 18
    };
    for (const Row &r : rows) {
        const TSize size = SheetPageSizeInPoints(r.W, r.H, r.Dpi);
        EXPECT_EQ(size.cx, r.Wpt) << r.W << "x" << r.H << "@" << r.Dpi;
        EXPECT_EQ(size.cy, r.Hpt) << r.W << "x" << r.H << "@" << r.Dpi;
    }
}

TEST(SheetWriters, FileTypeFromExtension)
{
    struct Row { const char *Name; bool Known; TSheetFileType Type; };
    const Row rows[] = {
        {"a.pdf", true, TSheetFileType::Pdf},   {"a.PDF", true, TSheetFileType::Pdf},
        {"a.tif", true, TSheetFileType::Tiff},  {"a.tiff", true, TSheetFileType::Tiff},
        {"a.png", true, TSheetFileType::Png},   {"a.jpg", true, TSheetFileType::Jpeg},
        {"a.JPEG", true, TSheetFileType::Jpeg}, {"a.bmp", false, TSheetFileType::Pdf},
        {"a", false, TSheetFileType::Pdf},
    };
    for (const Row &r : rows) {
        TSheetFileType type = TSheetFileType::Pdf;
        EXPECT_EQ(SheetFileTypeFromName(QString::fromUtf8(r.Name), &type), r.Known) << r.Name;
        if (r.Known) {
            EXPECT_EQ(type, r.Type) << r.Name;
        }
    }
}

// Every output format is found again from each name the program derives from the table: its
// save dialog filter (position and patterns), its --type word and extensions, and a file name
// with each extension; its writer and its file names follow the kind of format it is.
TEST(SheetWriters, EveryFormatRoundTripsThroughItsNames)
{
    const std::vector<TSheetFormat> &formats = SheetFormats();
    EXPECT_EQ(SheetFormatsFilter([](const char *Key) { return QString::fromLatin1(Key); }),
              QStringLiteral("CAPTION_FILES_1|*.pdf|CAPTION_FILES_2|*.tiff;*.tif|CAPTION_FILES_3|*.png|"
                             "CAPTION_FILES_4|*.jpg;*.jpeg"));
    EXPECT_EQ(SheetFormatTypeNames(), QStringLiteral("pdf, tiff, png or jpeg"));
    EXPECT_EQ(SheetFormatTypeNames(QStringLiteral("|")), QStringLiteral("pdf|tiff|png|jpeg"));

    // Each filter as the dialog splits it: text and patterns, by the filter's position.
    const QStringList parts = SheetFormatsFilter([](const char *Key) { return QString::fromLatin1(Key); })
                                  .split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), qsizetype(formats.size() * 2));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (size_t i = 0; i < formats.size(); ++i) {
        const TSheetFormat &f = formats[i];
        SCOPED_TRACE(f.Name.toStdString());
        const int filterIndex = int(i) + 1;
        ASSERT_EQ(SheetFormatAtFilter(filterIndex), &f);
        EXPECT_EQ(SheetFormatFilterIndex(f.Id), filterIndex);
        EXPECT_EQ(FindSheetFormat(f.Id), &f);
        EXPECT_EQ(parts[qsizetype(2 * i)], QLatin1String(f.FilterTextKey));
        for (const QString &pattern : parts[qsizetype(2 * i + 1)].split(QLatin1Char(';'))) {
            ASSERT_TRUE(pattern.startsWith(QLatin1String("*.")));
            SCOPED_TRACE(pattern.toStdString());
            TSheetFileType type = TSheetFileType::Pdf;
            ASSERT_TRUE(SheetFileTypeFromName(QStringLiteral("photo") + pattern.mid(1), &type));
            EXPECT_EQ(type, f.Id);
            EXPECT_EQ(SheetFormatByTypeName(pattern.mid(2).toUpper()), &f);
        }
        EXPECT_EQ(SheetFormatByTypeName(f.TypeName), &f);
        EXPECT_EQ(SheetFormatByTypeName(f.TypeName.toUpper()), &f);
        EXPECT_TRUE(f.Extensions.contains(f.DefaultExtension));

        const QString file = dir.filePath(QStringLiteral("sheets.") + f.DefaultExtension);
        EXPECT_EQ(JobOutputFiles(f.Id, file, 3).size(), f.OneFilePerSheet ? 3 : 1);
        const std::unique_ptr<TSheetFileWriter> writer = CreateSheetFileWriter(f.Id, file, 90);
        ASSERT_TRUE(writer);
        const bool oneFile = dynamic_cast<TOneFileSheetWriter *>(writer.get()) != nullptr;
        const bool perSheet = dynamic_cast<TFilePerSheetWriter *>(writer.get()) != nullptr;
        EXPECT_EQ(oneFile, !f.OneFilePerSheet);
        EXPECT_EQ(perSheet, f.OneFilePerSheet);
        const std::unique_ptr<TSheetEncoder> encoder = f.CreateEncoder(90);
        EXPECT_EQ(dynamic_cast<TPdfPageEncoder *>(encoder.get()) != nullptr, f.Id == TSheetFileType::Pdf);
        EXPECT_EQ(dynamic_cast<TTiffPageEncoder *>(encoder.get()) != nullptr, f.Id == TSheetFileType::Tiff);
        EXPECT_EQ(dynamic_cast<TPngFileEncoder *>(encoder.get()) != nullptr, f.Id == TSheetFileType::Png);
        EXPECT_EQ(dynamic_cast<TJpegFileEncoder *>(encoder.get()) != nullptr, f.Id == TSheetFileType::Jpeg);
    }
    // Positions and words outside the table name nothing.
    EXPECT_EQ(SheetFormatAtFilter(0), nullptr);
    EXPECT_EQ(SheetFormatAtFilter(int(formats.size()) + 1), nullptr);
    EXPECT_EQ(SheetFormatByTypeName(QStringLiteral("bmp")), nullptr);
    EXPECT_EQ(SheetFormatByTypeName(QString()), nullptr);
    EXPECT_EQ(SheetFormatFilterIndex(static_cast<TSheetFileType>(0)), 0);
    EXPECT_EQ(CreateSheetFileWriter(static_cast<TSheetFileType>(9), dir.filePath(QStringLiteral("x.pdf"))), nullptr);
}

// One image of a PDF as pdfimages -list shows it.
struct TPdfImage
{
    int Page = 0;
    int Width = 0;
    int Height = 0;
    QString Color;
    QString Encoding; // "image" for Flate or raw, "jpeg" for DCT
    QString Object;
    int PpiX = 0;
};

std::vector<TPdfImage> ListPdfImages(const QString &File)
{
    std::vector<TPdfImage> images;
    const TProgramRun list = RunProgram(QStringLiteral("pdfimages"), {QStringLiteral("-list"), File});
    if (list.Exit != 0)
        return images;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    for (const QString &row : list.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2)) {
        const QStringList c = row.simplified().split(QLatin1Char(' '));
        if (c.size() < 14)
            continue;
        images.push_back({c[0].toInt(), c[3].toInt(), c[4].toInt(), c[5], c[8], c[10], c[12].toInt()});
    }
    return images;
}

// The sheet as the PDF stores it: the images of one page stacked from the top, each checked
// against the rows it covers.
void ExpectPageHoldsSheet(const std::vector<TPdfImage> &Images, const QString &Prefix, int Page, const TBitmap32 &Sheet,
                          int Dpi)
{
    int y = 0;
    for (size_t i = 0; i < Images.size(); ++i) {
        const TPdfImage &im = Images[i];
        if (im.Page != Page)
            continue;
        EXPECT_EQ(im.Width, Sheet.Width());
        EXPECT_EQ(im.Color, QStringLiteral("rgb")); // opaque sheets: no alpha channel or mask
        EXPECT_EQ(im.Encoding, QStringLiteral("image")) << "stored as " << im.Encoding.toStdString(); // not jpeg
        EXPECT_EQ(im.PpiX, Dpi);
        const QImage band(Prefix + QStringLiteral("-%1.png").arg(i, 3, 10, QLatin1Char('0')));
        ASSERT_EQ(band.height(), im.Height);
        TBitmap32 rows(Sheet.Width(), im.Height);
        rows.Draw(rows.BoundsRect(), {0, y, Sheet.Width(), y + im.Height}, Sheet);
        EXPECT_TRUE(SamePixels(band, rows)) << "page " << Page << " rows from " << y;
        y += im.Height;
    }
    EXPECT_EQ(y, Sheet.Height()) << "page " << Page;
}

QStringList PageObjects(const std::vector<TPdfImage> &Images, int Page)
{
    QStringList objects;
    for (const TPdfImage &im : Images)
        if (im.Page == Page)
            objects << im.Object;
    return objects;
}

TEST(SheetWriters, PdfPagesAtPhysicalSizeStoredLosslesslyAndRepeatsShared)
{
    // The wide sheets are stored in several bands; the small ones in one.
    struct Row { int W, H, Dpi; const char *Size1; const char *Size3; };
    const Row rows[] = {
        {250, 350, 300, "60 x 84", "84 x 60"},
        {3000, 1000, 300, "720 x 240", "240 x 720"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.W) + "x" + std::to_string(r.H));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("layout.pdf"));
        std::vector<TBitmap32> sheets = {PatternSheet(r.W, r.H, 1), {}, PatternSheet(r.H, r.W, 2)};
        sheets[1] = sheets[0]; // the job hands the same sheet again
        TOneFileSheetWriter writer(file, std::make_unique<TPdfPageEncoder>());
        ASSERT_TRUE(WriteSheets(writer, sheets, {false, true, false}, r.Dpi)) << writer.Error().toStdString();
        EXPECT_EQ(writer.WrittenFiles(), QStringList{file});
        EXPECT_EQ(FolderEntries(dir.path()), QStringList{QStringLiteral("layout.pdf")}); // no temporary left

        const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                   QStringLiteral("-l"), QStringLiteral("3"), file});
        ASSERT_EQ(info.Exit, 0) << info.Err.toStdString();
        EXPECT_TRUE(info.Out.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.Out.toStdString();
        for (int page : {1, 2, 3}) {
            const QString size = QString::fromLatin1(page == 3 ? r.Size3 : r.Size1);
            EXPECT_TRUE(info.Out.contains(QRegularExpression(
                QStringLiteral("Page\\s+%1 size:\\s+%2 pts").arg(page).arg(size))))
                << "page " << page << " " << info.Out.toStdString();
        }
        const TProgramRun check = RunProgram(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
        EXPECT_EQ(check.Exit, 0) << check.Out.toStdString() << check.Err.toStdString();

        const std::vector<TPdfImage> images = ListPdfImages(file);
        const QString prefix = dir.filePath(QStringLiteral("img"));
        ASSERT_EQ(RunProgram(QStringLiteral("pdfimages"), {QStringLiteral("-png"), file, prefix}).Exit, 0);
        ExpectPageHoldsSheet(images, prefix, 1, sheets[0], r.Dpi);
        ExpectPageHoldsSheet(images, prefix, 3, sheets[2], r.Dpi);
        // The repeated sheet references the very image objects of the sheet before it.
        EXPECT_EQ(PageObjects(images, 2), PageObjects(images, 1));
        EXPECT_FALSE(PageObjects(images, 3).isEmpty());
        for (const QString &object : PageObjects(images, 3))
            EXPECT_FALSE(PageObjects(images, 1).contains(object));
    }
}

TEST(SheetWriters, PdfOfTwoDifferentBuffersWithEqualPixelsIsStillComplete)
{
    // Equal pixels in a fresh buffer: the writer must not rely on the old buffer.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("two.pdf"));
    std::vector<TBitmap32> sheets = {PatternSheet(100, 140, 3), PatternSheet(100, 140, 3)};
    TOneFileSheetWriter writer(file, std::make_unique<TPdfPageEncoder>());
    ASSERT_TRUE(WriteSheets(writer, sheets, {false, true}, 200)) << writer.Error().toStdString();
    const std::vector<TPdfImage> images = ListPdfImages(file);
    const QString prefix = dir.filePath(QStringLiteral("img"));
    ASSERT_EQ(RunProgram(QStringLiteral("pdfimages"), {QStringLiteral("-png"), file, prefix}).Exit, 0);
    ExpectPageHoldsSheet(images, prefix, 2, sheets[1], 200);
}

TEST(SheetWriters, CancelledPdfLeavesNoDocumentAndKeepsTheExistingFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("keep.pdf"));
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the user's old document");
    }
    TOneFileSheetWriter writer(file, std::make_unique<TPdfPageEncoder>());
    std::vector<TBitmap32> sheets = {PatternSheet(100, 100, 1), PatternSheet(100, 100, 2)};
    EXPECT_TRUE(WriteSheets(writer, sheets, {}, 300, TJobEnd::Cancelled));
    EXPECT_TRUE(writer.WrittenFiles().isEmpty());
    EXPECT_EQ(FolderEntries(dir.path()), QStringList{QStringLiteral("keep.pdf")});
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the user's old document"));
}

// Where libtiff finds the strips of page Page.
std::vector<uint64_t> StripOffsetsOf(const QString &File, int Page)
{
    std::vector<uint64_t> offsets;
    TIFF *tiff = TIFFOpen(QFile::encodeName(File).constData(), "r");
    uint64_t *values = nullptr;
    if (tiff && TIFFSetDirectory(tiff, tdir_t(Page)) && TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &values) && values)
        offsets.assign(values, values + TIFFNumberOfStrips(tiff));
    if (tiff)
        TIFFClose(tiff);
    return offsets;
}

TEST(SheetWriters, TiffPagesLzwWithResolutionAndPageNumbers)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("layout.tif"));
    {
        // An older, longer file of that name is replaced, not appended to.
        TOneFileSheetWriter old(file, std::make_unique<TTiffPageEncoder>());
        std::vector<TBitmap32> four(4, PatternSheet(60, 60, 9));
        ASSERT_TRUE(WriteSheets(old, four, {}, 200));
    }
    std::vector<TBitmap32> sheets = {PatternSheet(240, 330, 1), {}, PatternSheet(330, 240, 2)};
    sheets[1] = PatternSheet(240, 330, 1); // equal pixels: its strips are copied
    TOneFileSheetWriter writer(file, std::make_unique<TTiffPageEncoder>());
    ASSERT_TRUE(WriteSheets(writer, sheets, {false, true, false}, 600)) << writer.Error().toStdString();
    EXPECT_EQ(FolderEntries(dir.path()), QStringList{QStringLiteral("layout.tif")});

    const TProgramRun info = RunProgram(QStringLiteral("tiffinfo"), {file});
    ASSERT_EQ(info.Exit, 0);
    EXPECT_TRUE(info.Err.trimmed().isEmpty()) << "tiffinfo warned: " << info.Err.toStdString();
    EXPECT_EQ(info.Out.count(QStringLiteral("TIFF Directory at offset")), 3) << info.Out.toStdString();
    EXPECT_EQ(info.Out.count(QStringLiteral("Compression Scheme: LZW")), 3);
    EXPECT_EQ(info.Out.count(QStringLiteral("Resolution: 600, 600 pixels/inch")), 3);
    EXPECT_TRUE(info.Out.contains(QStringLiteral("Image Width: 240 Image Length: 330")));
    EXPECT_TRUE(info.Out.contains(QStringLiteral("Image Width: 330 Image Length: 240")));
    for (const char *page : {"Page Number: 0-3", "Page Number: 1-3", "Page Number: 2-3"})
        EXPECT_TRUE(info.Out.contains(QString::fromLatin1(page))) << page;

    // The repeated sheet's page points at the strips of the page before: its pixels are stored once.
    EXPECT_FALSE(StripOffsetsOf(file, 0).empty());
    EXPECT_EQ(StripOffsetsOf(file, 1), StripOffsetsOf(file, 0));
    EXPECT_NE(StripOffsetsOf(file, 2), StripOffsetsOf(file, 0));

    QImageReader reader(file);
    ASSERT_EQ(reader.imageCount(), 3);
    for (size_t i = 0; i < sheets.size(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(int(i)));
        EXPECT_TRUE(SamePixels(reader.read(), sheets[i])) << "page " << i;
    }
}

// The samples of a sheet as a TIFF page stores them: R, G, B and, unless opaque, A.
std::vector<uint8_t> SheetSamples(const TBitmap32 &Sheet)
{
    const bool alpha = !Sheet.IsOpaque();
    std::vector<uint8_t> out;
    for (int y = 0; y < Sheet.Height(); ++y)
        for (int x = 0; x < Sheet.Width(); ++x) {
            const uint32_t p = Sheet.Pixel(x, y);
            out.insert(out.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            if (alpha)
                out.push_back(uint8_t(p >> 24));
        }
    return out;
}

// The first page's samples as libtiff decodes them, strip by strip (LZW and predictor undone).
std::vector<uint8_t> DecodedSamples(const QString &File)
{
    std::vector<uint8_t> out;
    TIFF *tiff = TIFFOpen(QFile::encodeName(File).constData(), "r");
    if (!tiff)
        return out;
    std::vector<uint8_t> strip(size_t(TIFFStripSize(tiff)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tiff); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(tiff, s, strip.data(), tmsize_t(strip.size()));
        if (n < 0) {
            out.clear();
            break;
        }
        out.insert(out.end(), strip.begin(), strip.begin() + n);
    }
    TIFFClose(tiff);
    return out;
}

// The TIFF strips are compressed by our own LZW coder, several at a time; libtiff must read
// back every pixel whatever the content does to the code table: noise fills it and forces
// clears at 12-bit codes, flat colour and a repeated row grow long strings, a tiny sheet ends
// before the codes widen, a transparent sheet has four samples per pixel. The noisy sheet has
// more strips than are compressed in one go.
TEST(SheetWriters, TiffStripsReadBackExactlyWhateverTheContent)
{
    const TBitmap32 noise = NoiseSheet(1000, 3000);
    TBitmap32 rows(777, 1500, 0xFFFFFFFFu);
    for (int y = 0; y < rows.Height(); ++y)
        for (int x = 0; x < rows.Width(); ++x)
            rows.SetPixel(x, y, 0xFF000000u | uint32_t(x * 2654435761u >> 8));
    TBitmap32 alpha = PatternSheet(301, 203, 4);
    for (int y = 0; y < alpha.Height(); ++y)
        for (int x = 0; x < alpha.Width(); ++x)
            alpha.SetPixel(x, y, (alpha.Pixel(x, y) & 0x00FFFFFFu) | (uint32_t((x + y) & 0xFF) << 24));
    struct Row { const char *Name; TBitmap32 Sheet; };
    const Row cases[] = {
        {"noise", noise},
        {"flat", TBitmap32(2000, 600, 0xFF336699u)},
        {"repeated row", rows},
        {"one pixel", TBitmap32(1, 1, 0xFF102030u)},
        {"transparent", alpha},
    };
    for (const Row &r : cases) {
        SCOPED_TRACE(r.Name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("strips.tif"));
        TOneFileSheetWriter writer(file, std::make_unique<TTiffPageEncoder>());
        ASSERT_TRUE(WriteSheets(writer, {r.Sheet}, {}, 300)) << writer.Error().toStdString();
        const TProgramRun info = RunProgram(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), file});
        EXPECT_EQ(info.Exit, 0);
        EXPECT_TRUE(info.Err.trimmed().isEmpty()) << info.Err.toStdString();
        EXPECT_TRUE(DecodedSamples(file) == SheetSamples(r.Sheet));
    }
}

// Where the codes widen or the table starts afresh, the coder and the reader must agree on the
// width of every code, the last ones of a strip too. Bytes whose neighbours never pair the same
// way twice add a string with every byte, so after N bytes the table holds N - 1 strings: the
// lengths below end strips just before, on and just after each widening of the codes (to 10, 11
// and 12 bits), the full table, and the first widening after it. libtiff's own decoder must give
// back every byte of each.
TEST(SheetWriters, TiffLzwStripsEndCleanlyAtEveryCodeWidth)
{
    // Steps of every odd size, each through all 256 values: no pair of neighbours repeats.
    std::vector<uint8_t> bytes;
    for (int step = 1; step < 256 && bytes.size() < 5000; step += 2)
        for (int k = 0; k < 256; ++k)
            bytes.push_back(uint8_t(k * step));
    std::vector<int> lengths = {1, 2, 3};
    for (const int edge : {254, 766, 1790, 3837, 4092})
        for (int n = edge - 3; n <= edge + 3; ++n)
            lengths.push_back(n);

    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("strips.tif")));
    TIFF *out = TIFFOpen(file.constData(), "w");
    ASSERT_NE(out, nullptr);
    for (const int n : lengths) {
        // Each length a page of one row and one strip, its codes stored as they are.
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, uint32_t(n));
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, uint32_t(1));
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(out, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
        std::vector<uint8_t> codes(TiffLzwBound(size_t(n)));
        const size_t size = TiffLzwEncode(bytes.data(), size_t(n), codes.data());
        ASSERT_EQ(TIFFWriteRawStrip(out, 0, codes.data(), tmsize_t(size)), tmsize_t(size)) << n;
        ASSERT_TRUE(TIFFWriteDirectory(out)) << n;
    }
    TIFFClose(out);

    TIFF *in = TIFFOpen(file.constData(), "r");
    ASSERT_NE(in, nullptr);
    for (size_t page = 0; page < lengths.size(); ++page) {
        const int n = lengths[page];
        SCOPED_TRACE(n);
        if (page > 0) {
            ASSERT_TRUE(TIFFReadDirectory(in));
        }
        std::vector<uint8_t> read(size_t(n) + 16);
        EXPECT_EQ(TIFFReadEncodedStrip(in, 0, read.data(), tmsize_t(read.size())), tmsize_t(n));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + n, read.begin()));
    }
    EXPECT_FALSE(TIFFReadDirectory(in)) << "one page a length";
    TIFFClose(in);
}

// Bytes that fill the LZW code table at their own pace: noise adds a string with almost every
// byte (the table is full every few thousand bytes), small differences as a photo's differenced
// rows give add one every few bytes, a flat run only grows one string longer and longer.
std::vector<uint8_t> LzwBytes(char Kind, size_t Size, uint32_t Seed)
{
    std::vector<uint8_t> out(Size);
    uint32_t state = Seed * 2654435761u + 1;
    for (size_t i = 0; i < Size; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = Kind == 'n' ? uint8_t(state >> 24) : Kind == 's' ? uint8_t((state >> 29) - 4) : uint8_t(Seed);
    }
    return out;
}

// Strips compressed together must each get the bytes the coder gives them alone, whatever their
// lengths (empty, one byte, ending in different turns, a short last strip), however far apart
// their tables fill, and when there are more strips than are coded at once.
TEST(SheetWriters, TiffLzwStripsCodedTogetherAsAlone)
{
    struct Strip { char Kind; size_t Size; };
    struct Row { const char *Name; std::vector<Strip> Strips; };
    const Row cases[] = {
        {"equal lengths", {{'s', 30000}, {'s', 30000}, {'s', 30000}}},
        {"empty and one byte among long ones", {{'n', 20000}, {'f', 0}, {'s', 1}, {'n', 20001}}},
        {"short ones of odd and even lengths", {{'n', 2}, {'n', 3}, {'s', 4}, {'f', 5}, {'n', 17}}},
        {"tables fill at different times", {{'n', 50000}, {'s', 50001}, {'f', 50002}, {'n', 9000}}},
        {"a short last strip", {{'s', 40000}, {'n', 40000}, {'s', 40000}, {'s', 4999}}},
        {"more strips than coded at once",
         {{'n', 7000}, {'s', 1}, {'n', 12345}, {'f', 100}, {'s', 8000}, {'n', 0}, {'s', 30000}, {'n', 6}, {'s', 2}}},
    };
    for (const Row &r : cases) {
        SCOPED_TRACE(r.Name);
        std::vector<std::vector<uint8_t>> data, together;
        std::vector<TTiffLzwStrip> strips;
        for (size_t k = 0; k < r.Strips.size(); ++k) {
            data.push_back(LzwBytes(r.Strips[k].Kind, r.Strips[k].Size, uint32_t(k + 7)));
            together.emplace_back(TiffLzwBound(r.Strips[k].Size));
        }
        for (size_t k = 0; k < r.Strips.size(); ++k)
            strips.push_back({data[k].data(), data[k].size(), together[k].data(), 0});
        TiffLzwEncodeStrips(strips.data(), strips.size());
        for (size_t k = 0; k < r.Strips.size(); ++k) {
            std::vector<uint8_t> alone(TiffLzwBound(data[k].size()));
            alone.resize(TiffLzwEncode(data[k].data(), data[k].size(), alone.data()));
            together[k].resize(strips[k].Packed);
            EXPECT_EQ(together[k], alone) << "strip " << k;
        }
    }
}

// A page whose strips were compressed together reads back exactly with libtiff.
TEST(SheetWriters, TiffLzwStripsCodedTogetherReadBack)
{
    const uint32_t width = 1000, height = 230, rowsPerStrip = 50; // the last strip 30 rows
    std::vector<uint8_t> samples;
    for (uint32_t y = 0; y < height; y += 10) {
        const std::vector<uint8_t> rows = LzwBytes("nsf"[y / 10 % 3], 10 * width, y);
        samples.insert(samples.end(), rows.begin(), rows.end());
    }
    const uint32_t stripCount = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<std::vector<uint8_t>> codes;
    std::vector<TTiffLzwStrip> strips;
    for (uint32_t s = 0; s < stripCount; ++s) {
        const size_t begin = size_t(s) * rowsPerStrip * width;
        const size_t size = std::min<size_t>(rowsPerStrip * width, samples.size() - begin);
        codes.emplace_back(TiffLzwBound(size));
        strips.push_back({samples.data() + begin, size, codes.back().data(), 0});
    }
    TiffLzwEncodeStrips(strips.data(), strips.size());

    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("together.tif")));
    TIFF *out = TIFFOpen(file.constData(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(out, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (uint32_t s = 0; s < stripCount; ++s)
        ASSERT_EQ(TIFFWriteRawStrip(out, s, strips[s].Out, tmsize_t(strips[s].Packed)), tmsize_t(strips[s].Packed));
    ASSERT_TRUE(TIFFWriteDirectory(out));
    TIFFClose(out);

    TIFF *in = TIFFOpen(file.constData(), "r");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> read(samples.size());
    for (uint32_t s = 0; s < stripCount; ++s) {
        const size_t begin = size_t(s) * rowsPerStrip * width;
        EXPECT_EQ(TIFFReadEncodedStrip(in, s, read.data() + begin, tmsize_t(read.size() - begin)),
                  tmsize_t(strips[s].Size)) << "strip " << s;
    }
    TIFFClose(in);
    EXPECT_TRUE(read == samples);
}

// A row differenced for TIFF's predictor: each sample the difference to the same sample of the
// pixel before (the first pixel to 0), red, green, blue (and alpha). Widths around the eight
// pixels the vector code takes at a time and its stopping points, and a sheet's width, with and
// without alpha, on each instruction set the processor has (the plain code also finishes every
// vector row). The buffers are exactly the row's size, so a sanitizer build catches any read or
// write past them.
TEST(SheetWriters, TiffDifferencedRowsMatchSampleBySample)
{
    std::mt19937 random(20261214);
    const TResampleSimd kept = ResampleSimd();
    for (const int width : {1, 2, 3, 7, 8, 9, 10, 15, 16, 17, 18, 31, 33, 100, 3508})
        for (const int channels : {3, 4}) {
            SCOPED_TRACE(testing::Message() << width << " pixels, " << channels << " samples");
            std::vector<uint32_t> pixels(static_cast<size_t>(width));
            for (uint32_t &p : pixels)
                p = uint32_t(random());
            // Runs of one colour too, whose differences are 0.
            if (width > 4)
                std::fill_n(pixels.begin() + width / 2, 3, pixels[size_t(width / 2)]);
            std::vector<uint8_t> want;
            for (int x = 0; x < width; ++x)
                for (const int shift : {16, 8, 0, 24}) {
                    if (shift == 24 && channels == 3)
                        continue;
                    const int now = int(pixels[size_t(x)] >> shift) & 0xFF;
                    const int before = x > 0 ? int(pixels[size_t(x - 1)] >> shift) & 0xFF : 0;
                    want.push_back(uint8_t((now - before) & 0xFF));
                }
            for (const TResampleSimd level : {TResampleSimd::Plain, TResampleSimd::Avx2}) {
                if (!SetResampleSimd(level))
                    continue; // not on this processor
                SCOPED_TRACE(testing::Message() << "instruction set " << int(level));
                std::vector<uint8_t> got(size_t(width) * size_t(channels), 0xA5);
                TiffDifferencedRow(pixels.data(), width, channels, got.data());
                EXPECT_EQ(got, want);
            }
        }
    SetResampleSimd(kept);
}

// Page Page (from 0) of a picture file as ImageMagick reads it, alpha kept.
QImage ReadWithImageMagick(const QString &File, int Page, const QString &Folder)
{
    const QString out = QDir(Folder).filePath(QStringLiteral("read-%1.png").arg(Page));
    const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                       {File + QStringLiteral("[%1]").arg(Page), QStringLiteral("-depth"),
                                        QStringLiteral("8"), QStringLiteral("PNG32:") + out});
    return run.Exit == 0 ? QImage(out).convertToFormat(QImage::Format_ARGB32) : QImage();
}

bool SameArgb(const QImage &Read, const TBitmap32 &Sheet)
{
    if (Read.size() != QSize(Sheet.Width(), Sheet.Height()))
        return false;
    for (int y = 0; y < Read.height(); ++y)
        for (int x = 0; x < Read.width(); ++x) {
            const uint32_t want = Sheet.Pixel(x, y), got = reinterpret_cast<const QRgb *>(Read.constScanLine(y))[x];
            // Where a pixel is fully transparent its colour is not kept by every reader.
            if ((want >> 24) == 0 ? (got >> 24) != 0 : got != want)
                return false;
        }
    return true;
}

// Sheets handed over in bands of any height make the files a whole sheet makes, as other
// programs read them: pdftoppm renders the same pages, ImageMagick reads the same TIFF pages and
// PNG files, the JPEG files are the same bytes; and the pixels are the sheet's. A transparent
// sheet keeps its alpha (a PDF soft mask, TIFF and PNG alpha); a repeated sheet is shared.
TEST(SheetWriters, SheetsInBandsGiveTheFilesOfWholeSheets)
{
    TBitmap32 alpha = PatternSheet(250, 175, 3);
    for (int y = 0; y < alpha.Height(); ++y)
        for (int x = 0; x < alpha.Width(); ++x)
            alpha.SetPixel(x, y, (alpha.Pixel(x, y) & 0x00FFFFFFu) | (uint32_t((x * 3 + y) & 0xFF) << 24));
    // Sizes a whole number of points at 300 dpi, so pdftoppm renders one pixel per sheet pixel.
    const TBitmap32 large = NoiseSheet(2475, 1750);
    const TBitmap32 small = PatternSheet(250, 350, 1);
    struct Case
    {
        const char *Name;
        std::vector<TBitmap32> Sheets;
        std::vector<bool> Repeat;
        std::vector<int> Heights;
    };
    const Case cases[] = {
        {"small sheets, one repeated", {small, small, PatternSheet(250, 350, 2)}, {false, true, false}, {1, 7, 100}},
        {"transparent", {alpha}, {}, {13, 2}},
        {"large", {large}, {}, {300, 1, 511, 37}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        for (const TSheetFileType type : AllTypes) {
            if (type == TSheetFileType::Jpeg && !c.Sheets.front().IsOpaque())
                continue; // JPEG keeps no alpha: nothing of a band to compare there
            SCOPED_TRACE(int(type));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString whole = dir.filePath(NameFor(type, "whole")), bands = dir.filePath(NameFor(type, "bands"));
            const auto wholeWriter = CreateSheetFileWriter(type, whole, 90);
            ASSERT_TRUE(WriteSheets(*wholeWriter, c.Sheets, c.Repeat, 300)) << wholeWriter->Error().toStdString();
            const auto bandWriter = CreateSheetFileWriter(type, bands, 90);
            ASSERT_TRUE(WriteSheetsInBands(*bandWriter, c.Sheets, c.Repeat, 300, c.Heights))
                << bandWriter->Error().toStdString();
            const int pages = int(c.Sheets.size());
            switch (type) {
            case TSheetFileType::Pdf: {
                EXPECT_EQ(RunProgram(QStringLiteral("qpdf"), {QStringLiteral("--check"), bands}).Exit, 0);
                for (int page = 1; page <= pages; ++page) {
                    const QImage a = RenderPdfPage(whole, page, 300, dir.path());
                    const QImage b = RenderPdfPage(bands, page, 300, dir.path());
                    ASSERT_FALSE(b.isNull()) << "page " << page;
                    EXPECT_EQ(a, b) << "page " << page;
                }
                // The stored images are the sheets' pixels.
                if (c.Sheets.front().IsOpaque()) {
                    const std::vector<TPdfImage> images = ListPdfImages(bands);
                    const QString prefix = dir.filePath(QStringLiteral("img"));
                    ASSERT_EQ(RunProgram(QStringLiteral("pdfimages"), {QStringLiteral("-png"), bands, prefix}).Exit, 0);
                    for (int page = 1; page <= pages; ++page)
                        ExpectPageHoldsSheet(images, prefix, page, c.Sheets[size_t(page - 1)], 300);
                }
                if (!c.Sheets.front().IsOpaque()) {
                    const std::vector<TPdfImage> images = ListPdfImages(bands);
                    ASSERT_EQ(images.size(), 2u);
                    EXPECT_EQ(images[1].Color, QStringLiteral("gray")) << "a soft mask";
                }
                break;
            }
            case TSheetFileType::Tiff: {
                const TProgramRun info = RunProgram(QStringLiteral("tiffinfo"), {bands});
                EXPECT_EQ(info.Exit, 0);
                EXPECT_TRUE(info.Err.trimmed().isEmpty()) << info.Err.toStdString();
                EXPECT_EQ(int(info.Out.count(QStringLiteral("TIFF Directory"))), pages);
                for (int page = 0; page < pages; ++page) {
                    const QImage b = ReadWithImageMagick(bands, page, dir.path());
                    EXPECT_EQ(ReadWithImageMagick(whole, page, dir.path()), b) << "page " << page;
                    EXPECT_TRUE(SameArgb(b, c.Sheets[size_t(page)])) << "page " << page;
                }
                break;
            }
            case TSheetFileType::Png:
            case TSheetFileType::Jpeg:
                for (int page = 1; page <= pages; ++page) {
                    const QString a = SheetFileName(whole, page), b = SheetFileName(bands, page);
                    if (type == TSheetFileType::Jpeg) {
                        EXPECT_EQ(ReadFile(a), ReadFile(b)) << "sheet " << page;
                        EXPECT_EQ(RunProgram(QStringLiteral("identify"), {b}).Exit, 0);
                        continue;
                    }
                    const TProgramRun check = RunProgram(QStringLiteral("pngcheck"), {b});
                    EXPECT_EQ(check.Exit, 0) << check.Out.toStdString();
                    const QImage read = ReadWithImageMagick(b, 0, dir.path());
                    EXPECT_EQ(ReadWithImageMagick(a, 0, dir.path()), read) << "sheet " << page;
                    EXPECT_TRUE(SameArgb(read, c.Sheets[size_t(page - 1)])) << "sheet " << page;
                }
                break;
            }
        }
    }
}

// A document that did not complete, cancelled or failed elsewhere in the job after every page
// was written, never replaces the file of that name and leaves nothing beside it.
TEST(SheetWriters, IncompleteDocumentsNeverReplaceTheExistingFile)
{
    const std::vector<TBitmap32> sheets = {PatternSheet(50, 70, 1), PatternSheet(50, 70, 2)};
    for (TSheetFileType type : {TSheetFileType::Pdf, TSheetFileType::Tiff}) {
        for (TJobEnd end : {TJobEnd::Cancelled, TJobEnd::Failed}) {
            SCOPED_TRACE(std::to_string(int(type)) + " end " + std::to_string(int(end)));
            QTemporaryDir dir;
            const QString file = dir.filePath(type == TSheetFileType::Pdf ? QStringLiteral("keep.pdf")
                                                                          : QStringLiteral("keep.tif"));
            ASSERT_TRUE(WriteFile(file, "the user's old document"));
            auto writer = CreateSheetFileWriter(type, file);
            EXPECT_TRUE(WriteSheets(*writer, sheets, {}, 300, end));
            EXPECT_TRUE(writer->WrittenFiles().isEmpty());
            EXPECT_EQ(FolderEntries(dir.path()), QStringList{QFileInfo(file).fileName()});
            EXPECT_EQ(ReadFile(file), QByteArray("the user's old document"));
        }
    }
}

TEST(SheetWriters, PngAndJpegFilesPerSheetWithDensityAndQuality)
{
    struct Row { TSheetFileType Type; const char *Name; int Quality; int Dpi; };
    const Row rows[] = {
        {TSheetFileType::Png, "layout.png", 100, 300},
        {TSheetFileType::Jpeg, "layout.jpg", 100, 600},
        {TSheetFileType::Jpeg, "layout.jpg", 90, 300},
        {TSheetFileType::Jpeg, "layout.jpeg", 80, 200},
        {TSheetFileType::Jpeg, "layout.jpg", 65, 300},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.Name) + " q" + std::to_string(r.Quality));
        QTemporaryDir dir;
        const QString file = dir.filePath(QString::fromLatin1(r.Name));
        std::vector<TBitmap32> sheets = {PatternSheet(120, 90, 1), PatternSheet(120, 90, 1), PatternSheet(120, 90, 2)};
        TFilePerSheetWriter writer(file, FindSheetFormat(r.Type)->CreateEncoder(r.Quality));
        ASSERT_TRUE(WriteSheets(writer, sheets, {false, true, false}, r.Dpi)) << writer.Error().toStdString();
        const QStringList expected = {file, SheetFileName(file, 2), SheetFileName(file, 3)};
        EXPECT_EQ(writer.WrittenFiles(), expected);
        EXPECT_EQ(FolderEntries(dir.path()).size(), 3);

        // %x/%y: density, %U: its unit, %Q: the JPEG quality identify estimates from the tables.
        const TProgramRun id = RunProgram(QStringLiteral("identify"),
                                    {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-format"),
                                     QStringLiteral("%m %w %h %[fx:round(resolution.x)] %[fx:round(resolution.y)] %Q\\n"),
                                     expected[0], expected[1], expected[2]});
        ASSERT_EQ(id.Exit, 0) << id.Err.toStdString();
        const QStringList lines = id.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << id.Out.toStdString();
        for (const QString &line : lines) {
            const QStringList c = line.split(QLatin1Char(' '));
            ASSERT_EQ(c.size(), 6) << line.toStdString();
            EXPECT_EQ(c[0], r.Type == TSheetFileType::Png ? QStringLiteral("PNG") : QStringLiteral("JPEG"));
            EXPECT_EQ(c[1], QStringLiteral("120"));
            EXPECT_EQ(c[3].toInt(), r.Dpi) << line.toStdString();
            EXPECT_EQ(c[4].toInt(), r.Dpi) << line.toStdString();
            if (r.Type == TSheetFileType::Jpeg) {
                EXPECT_EQ(c[5].toInt(), r.Quality) << line.toStdString();
            }
        }
        QFile a(expected[0]), b(expected[1]);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll()); // the repeated sheet is the same file content
        if (r.Type == TSheetFileType::Png) {
            EXPECT_TRUE(SamePixels(QImage(expected[0]), sheets[0]));
            EXPECT_TRUE(SamePixels(QImage(expected[2]), sheets[2]));
        }
    }
}

TEST(SheetWriters, UnwritableTargetsFailWithAClearError)
{
    QTemporaryDir dir;
    const QString folderTarget = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(folderTarget));
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder/out"));
    const std::vector<TBitmap32> sheets = {PatternSheet(40, 40, 1)};
    for (TSheetFileType type : {TSheetFileType::Pdf, TSheetFileType::Tiff, TSheetFileType::Png, TSheetFileType::Jpeg}) {
        for (const QString &target : {folderTarget, missingFolder}) {
            SCOPED_TRACE(target.toStdString() + " type " + std::to_string(int(type)));
            auto writer = CreateSheetFileWriter(type, target);
            EXPECT_FALSE(WriteSheets(*writer, sheets, {}, 300));
            EXPECT_TRUE(writer->Error().contains(QDir::toNativeSeparators(target))) << writer->Error().toStdString();
            EXPECT_TRUE(writer->WrittenFiles().isEmpty());
        }
    }
    EXPECT_TRUE(QFileInfo(folderTarget).isDir());
    EXPECT_EQ(FolderEntries(dir.path()), QStringList{QStringLiteral("taken")});
}

// A file size limit makes every write past it fail the way a full disk does (EFBIG instead of
// ENOSPC), without needing a small file system.
class SheetWritersFullDisk : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(FLimit.Active()); }
    TFileSizeLimit FLimit{64 * 1024};
};

TEST_F(SheetWritersFullDisk, WriteFailureIsReportedAndNoFileIsLeftAsSaved)
{
    // A noisy sheet compresses badly, so its file passes the limit.
    const TBitmap32 noisy = NoiseSheet(400, 400);
    const std::vector<TBitmap32> sheets = {noisy, noisy};
    struct Row { TSheetFileType Type; const char *Name; };
    for (const Row &r : {Row{TSheetFileType::Pdf, "full.pdf"}, Row{TSheetFileType::Tiff, "full.tif"},
                         Row{TSheetFileType::Png, "full.png"}, Row{TSheetFileType::Jpeg, "full.jpg"}}) {
        SCOPED_TRACE(r.Name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QString::fromLatin1(r.Name));
        auto writer = CreateSheetFileWriter(r.Type, file);
        EXPECT_FALSE(WriteSheets(*writer, sheets, {}, 300));
        // The system's own words, whatever the encoder.
        EXPECT_TRUE(writer->Error().contains(QStringLiteral("File too large"))) << writer->Error().toStdString();
        EXPECT_TRUE(writer->WrittenFiles().isEmpty());
        EXPECT_TRUE(FolderEntries(dir.path()).isEmpty()) << FolderEntries(dir.path()).join(QLatin1Char(' ')).toStdString();
    }
}

// A TIFF page of many strips whose writes fail while the strips after them are still being
// compressed on other threads: the failure is the system's, the helpers end and nothing is left.
TEST_F(SheetWritersFullDisk, TiffWriteFailureWhileStripsAreInFlight)
{
    const TBitmap32 noisy = NoiseSheet(1000, 3000);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("full.tif"));
    auto writer = CreateSheetFileWriter(TSheetFileType::Tiff, file);
    EXPECT_FALSE(WriteSheetsInBands(*writer, {noisy}, {}, 300, {700, 1}));
    EXPECT_TRUE(writer->Error().contains(QStringLiteral("File too large"))) << writer->Error().toStdString();
    EXPECT_TRUE(writer->WrittenFiles().isEmpty());
    EXPECT_TRUE(FolderEntries(dir.path()).isEmpty()) << FolderEntries(dir.path()).join(QLatin1Char(' ')).toStdString();
}

// Whatever the file type, a target is treated the same way: a read-only file is refused, a link
// is written through to the file it leads to (which keeps its mode), a link to nothing is
// refused, and a new file gets 0666 less the umask. Nothing else appears in the folder.
TEST(SheetWriters, EveryWriterTreatsItsTargetTheSameWay)
{
    const std::vector<TBitmap32> sheets = {PatternSheet(40, 40, 1)};
    const QByteArray old = "the user's old file";
    const mode_t savedMask = ::umask(027);
    for (TSheetFileType type : AllTypes) {
        SCOPED_TRACE("type " + std::to_string(int(type)));
        QTemporaryDir dir;
        const auto path = [&](const char *Base) { return dir.filePath(NameFor(type, Base)); };
        const auto encoded = [](const QString &Path) { return QFile::encodeName(Path); };

        ASSERT_TRUE(WriteFile(path("ro"), old));
        ASSERT_EQ(::chmod(encoded(path("ro")).constData(), 0444), 0);
        auto writer = CreateSheetFileWriter(type, path("ro"));
        EXPECT_FALSE(WriteSheets(*writer, sheets, {}, 300));
        EXPECT_TRUE(writer->Error().contains(QStringLiteral("read-only"))) << writer->Error().toStdString();
        EXPECT_EQ(ReadFile(path("ro")), old);
        EXPECT_EQ(ModeOf(path("ro")), mode_t(0444));

        ASSERT_TRUE(WriteFile(path("real"), old));
        ASSERT_EQ(::chmod(encoded(path("real")).constData(), 0604), 0);
        ASSERT_TRUE(QFile::link(NameFor(type, "real"), path("link")));
        writer = CreateSheetFileWriter(type, path("link"));
        EXPECT_TRUE(WriteSheets(*writer, sheets, {}, 300)) << writer->Error().toStdString();
        EXPECT_EQ(writer->WrittenFiles(), QStringList{path("link")});
        EXPECT_TRUE(QFileInfo(path("link")).isSymLink());
        EXPECT_EQ(QFileInfo(path("link")).symLinkTarget(), path("real"));
        const QByteArray written = ReadFile(path("real"));
        static const char *const magic[] = {"", "%PDF-", "II*", "\x89PNG", "\xFF\xD8\xFF"};
        EXPECT_TRUE(written.startsWith(magic[int(type)])) << written.left(8).toHex().toStdString();
        EXPECT_EQ(ModeOf(path("real")), mode_t(0604));

        ASSERT_TRUE(QFile::link(NameFor(type, "nowhere"), path("dangling")));
        writer = CreateSheetFileWriter(type, path("dangling"));
        EXPECT_FALSE(WriteSheets(*writer, sheets, {}, 300));
        EXPECT_TRUE(writer->Error().contains(QStringLiteral("does not exist"))) << writer->Error().toStdString();
        EXPECT_TRUE(QFileInfo(path("dangling")).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(path("nowhere")));

        writer = CreateSheetFileWriter(type, path("new"));
        EXPECT_TRUE(WriteSheets(*writer, sheets, {}, 300)) << writer->Error().toStdString();
        EXPECT_EQ(ModeOf(path("new")), mode_t(0640));

        QStringList expected = {NameFor(type, "dangling"), NameFor(type, "link"), NameFor(type, "new"),
                                NameFor(type, "real"), NameFor(type, "ro")};
        expected.sort();
        EXPECT_EQ(FolderEntries(dir.path()), expected);
    }
    ::umask(savedMask);
}

// PNG and JPEG files appear only at the end of the job: all of them when it completes, none when
// it fails (on its own second sheet or elsewhere), and the sheets finished before a cancel when
// it is cancelled. Old files of those names stay byte for byte until then.
TEST(SheetWriters, SheetFilesTakeTheirNamesOnlyWhenTheJobEnds)
{
    const TBitmap32 plain(200, 200, 0xFFFFFFFFu); // a few hundred bytes as PNG or JPEG
    const TBitmap32 noisy = NoiseSheet(400, 400); // far more than the limit below
    for (TSheetFileType type : {TSheetFileType::Png, TSheetFileType::Jpeg}) {
        SCOPED_TRACE("type " + std::to_string(int(type)));
        QTemporaryDir dir;
        const QString first = dir.filePath(NameFor(type, "s"));
        const QStringList names = {first, SheetFileName(first, 2), SheetFileName(first, 3)};
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(WriteFile(names[i], "old " + QByteArray::number(i + 1)));
        const auto unchanged = [&](int From) {
            for (int i = From; i < 3; ++i)
                EXPECT_EQ(ReadFile(names[i]), "old " + QByteArray::number(i + 1)) << names[i].toStdString();
        };

        {
            SCOPED_TRACE("the second sheet passes the file size limit");
            TFileSizeLimit limit(64 * 1024);
            ASSERT_TRUE(limit.Active());
            auto writer = CreateSheetFileWriter(type, first);
            EXPECT_FALSE(WriteSheets(*writer, {plain, noisy, plain}, {}, 300));
            EXPECT_TRUE(writer->Error().contains(QStringLiteral("File too large"))) << writer->Error().toStdString();
            EXPECT_TRUE(writer->Error().contains(QDir::toNativeSeparators(names[1]))) << writer->Error().toStdString();
            EXPECT_TRUE(writer->WrittenFiles().isEmpty());
            unchanged(0);
        }
        {
            SCOPED_TRACE("the job fails elsewhere after two sheets");
            auto writer = CreateSheetFileWriter(type, first);
            EXPECT_TRUE(WriteSheets(*writer, {plain, plain}, {false, true}, 300, TJobEnd::Failed));
            EXPECT_TRUE(writer->WrittenFiles().isEmpty());
            unchanged(0);
        }
        {
            SCOPED_TRACE("cancelled after two sheets");
            auto writer = CreateSheetFileWriter(type, first);
            EXPECT_TRUE(WriteSheets(*writer, {plain, plain}, {false, true}, 300, TJobEnd::Cancelled));
            EXPECT_EQ(writer->WrittenFiles(), names.mid(0, 2));
            for (int i = 0; i < 2; ++i)
                EXPECT_TRUE(SamePixels(QImage(names[i]), plain)) << names[i].toStdString();
            unchanged(2);
        }
        EXPECT_EQ(FolderEntries(dir.path()).size(), 3) << FolderEntries(dir.path()).join(QLatin1Char(' ')).toStdString();
    }
}
