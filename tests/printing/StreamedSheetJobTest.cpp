// A job whose sheets show the picture once draws them from the JPEG as it is decoded: the same
// file as a job that decodes the picture whole, the same message and no file for a picture cut
// off midway, and a stop heard while the first band is still being decoded.
#include "TestHelpers.h"
#include "TestProcess.h"

#include "imaging/Jpeg2000RowSource.h"
#include "imaging/OrvoImageUtils.h"
#include "layout/StreamedSheet.h"
#include "printing/SheetJob.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

// A photo-like picture saved as a baseline JPEG, its rows all different.
bool WriteJpeg(const QString &File, int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < Width; ++x)
            line[x] = qRgb((x * 3 + y) & 0xFF, (y * 2 + ((x ^ y) & 31)) & 0xFF, (x + y * 5) % 251);
    }
    QImageWriter writer(File, "jpeg");
    writer.setQuality(90);
    return writer.write(image);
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

// A fill sheet of 60 x 180 mm at 254 dpi (600 x 1800 pixels, four bands) from a picture the
// decoder reduces: one copy a sheet.
TJobRequest FillRequest(const QString &Folder, TSheetFileType Type, int Copies = 1)
{
    TJobRequest r;
    r.Format = TestPageFormat(puMm, 60, 180);
    r.Orientation = TOrientation::Portrait;
    r.Dpi = 254;
    r.Placement = TPlacement::Fill;
    r.Copies = Copies;
    r.Output = TJobOutput::File;
    r.FileType = Type;
    r.OutputFile = QDir(Folder).filePath(QStringLiteral("out.") + QLatin1String(Extension(Type)));
    return r;
}

class SheetsCollected : public TPreviewSink
{
public:
    SheetsCollected() : TPreviewSink(Pages) {}
    TBitmaps Pages;
};

// A job of Request for Picture over a file of the user's own: it fails on the picture with
// Reason, leaves that file as it was and nothing new in the folder. Settings: the job's layout.
void ExpectFailsOnThePictureLeavingNothing(const TJobRequest &Request, const QString &Folder, const QString &Picture,
                                           const QString &Reason, TLayoutSettings *Settings = nullptr)
{
    ASSERT_TRUE(WriteAll(Request.OutputFile, "the user's own file"));
    const QStringList before = FolderEntries(Folder);
    TSheetJobInput input;
    input.Picture = Picture;
    TSheetJob job(Request, input);
    const TSheetJobResult &result = job.Run();
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Stopped);
    EXPECT_EQ(result.Failure, TSheetJobFailure::Picture);
    EXPECT_EQ(result.Reason, Reason);
    EXPECT_EQ(result.File, Picture);
    EXPECT_TRUE(result.Made.isEmpty());
    EXPECT_EQ(ReadAll(Request.OutputFile), QByteArray("the user's own file"));
    EXPECT_EQ(FolderEntries(Folder), before);
    if (Settings)
        *Settings = job.Settings();
}

// The same for the fill job of Picture into Type.
void ExpectFailsOnThePictureLeavingNothing(const QString &Folder, const QString &Picture, TSheetFileType Type,
                                           const QString &Reason, TLayoutSettings *Settings = nullptr)
{
    ExpectFailsOnThePictureLeavingNothing(FillRequest(Folder, Type), Folder, Picture, Reason, Settings);
}

// A JPEG of Width x Height cut off after Tenths tenths of its bytes, as "cut.jpg" in Dir; empty
// when it cannot be written.
QString CutJpeg(const QTemporaryDir &Dir, int Width, int Height, int Tenths)
{
    const QString whole = Dir.filePath(QStringLiteral("whole.jpg"));
    const QString cut = Dir.filePath(QStringLiteral("cut.jpg"));
    if (!WriteJpeg(whole, Width, Height))
        return QString();
    const QByteArray bytes = ReadAll(whole);
    return WriteAll(cut, bytes.left(bytes.size() * Tenths / 10)) ? cut : QString();
}

// The PNG a streamed job writes is the sheet drawn from the picture decoded whole.
TEST(StreamedSheetJob, WritesTheSheetOfTheWholePicture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(WriteJpeg(picture, 1601, 2403));
    const TJobRequest request = FillRequest(dir.path(), TSheetFileType::Png, 2);
    TSheetJobInput input;
    input.Picture = picture;
    TSheetJob job(request, input);
    const TSheetJobResult &result = job.Run();
    ASSERT_TRUE(result.Ok) << result.Reason.toStdString();
    ASSERT_EQ(result.Made.size(), 2);

    const TSheetGeometry g = ComputeSheetGeometry(job.Settings());
    TBitmap32 whole;
    ASSERT_EQ(LoadPictureToBitmap32(&whole, picture, PictureSizeForCopies(g, 1601, 2403)), QString());
    ASSERT_LT(whole.Width(), 1601); // reduced in the decoder
    SheetsCollected expected;
    TPictureSource source;
    source.Path = picture;
    source.Full = &whole;
    ASSERT_TRUE(RunDrawPages(job.Settings(), source, expected).Ok);
    ASSERT_EQ(expected.Pages.size(), 2u);
    for (const QString &file : result.Made) {
        const QImage written = QImage(file).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(written.size(), QSize(600, 1800));
        EXPECT_TRUE(written == expected.Pages[0].Image().convertToFormat(QImage::Format_RGB32)) << file.toStdString();
    }
}

class StreamedSheetJobCut : public ::testing::TestWithParam<TSheetFileType>
{
};

// Cut off in the middle of its picture data, the JPEG fails as it always has: the picture's
// message, the user's file untouched, nothing new in the folder.
TEST_P(StreamedSheetJobCut, FailsWithThePicturesMessageAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = CutJpeg(dir, 1601, 2403, 6);
    ASSERT_FALSE(picture.isEmpty());
    ExpectFailsOnThePictureLeavingNothing(dir.path(), picture, GetParam(),
                                          QStringLiteral("the file is cut off or damaged: its picture data ends early"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, StreamedSheetJobCut,
                         ::testing::Values(TSheetFileType::Jpeg, TSheetFileType::Png, TSheetFileType::Tiff,
                                           TSheetFileType::Pdf),
                         [](const ::testing::TestParamInfo<TSheetFileType> &I) {
                             return std::string(Extension(I.param));
                         });

// An uncompressed 8-bit RGB TIFF of Image in strips of 16 rows, its directory and strip tables
// first, so a file cut off keeps its header and loses only rows.
QByteArray TiffDirectoryFirst(const QImage &Image)
{
    const quint32 w = quint32(Image.width()), h = quint32(Image.height());
    constexpr quint32 rowsPerStrip = 16, entries = 10;
    const quint32 strips = (h + rowsPerStrip - 1) / rowsPerStrip;
    const quint32 bitsAt = 8 + 2 + entries * 12 + 4, offsetsAt = bitsAt + 6, countsAt = offsetsAt + 4 * strips,
                  pixelsAt = countsAt + 4 * strips;
    QByteArray bytes("II*\0", 4);
    const auto u16 = [&](quint16 v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto u32 = [&](quint32 v) {
        u16(quint16(v & 0xFFFF));
        u16(quint16(v >> 16));
    };
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(quint16(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    u32(8);
    u16(entries);
    entry(256, 4, 1, w);               // width
    entry(257, 4, 1, h);               // length
    entry(258, 3, 3, bitsAt);          // 8, 8, 8 bits
    entry(259, 3, 1, 1);               // no compression
    entry(262, 3, 1, 2);               // RGB
    entry(273, 4, strips, offsetsAt);  // where each strip begins
    entry(277, 3, 1, 3);               // three samples
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, strips, countsAt);   // each strip's bytes
    entry(284, 3, 1, 1);               // samples side by side
    u32(0);
    u16(8);
    u16(8);
    u16(8);
    for (quint32 i = 0; i < strips; ++i)
        u32(pixelsAt + i * rowsPerStrip * w * 3);
    for (quint32 i = 0; i < strips; ++i)
        u32(std::min(rowsPerStrip, h - i * rowsPerStrip) * w * 3);
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x) {
            const QRgb p = Image.pixel(x, y);
            bytes.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    return bytes;
}

// A PNG damaged inside its picture data: cut off (refused before any row is read), or with
// picture data that does not inflate past its middle under sound checksums (found midway
// through the streamed sheet); a TIFF cut off in its rows (found midway too). Each way the job
// fails as the picture's loader fails, and leaves the user's file and nothing else.
TEST(StreamedSheetJob, DamagedPngOrTiffFailsAsTheLoaderSaysAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(1601, 2403, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 3 + y) & 0xFF, (x ^ y) & 0xFF, (y * 5) & 0xFF));
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    // The last picture data chunk, with its contents spoilt from the middle on and its CRC
    // made right again.
    QByteArray spoilt = png;
    const qsizetype idat = spoilt.lastIndexOf("IDAT");
    ASSERT_GT(idat, 4);
    const qsizetype length = qFromBigEndian<quint32>(spoilt.constData() + idat - 4);
    for (qsizetype i = idat + 4 + length / 2; i < idat + 4 + length; ++i)
        spoilt[i] = char(0xA5 ^ (i & 0x3F));
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(spoilt.constData() + idat),
                            uInt(length + 4));
    qToBigEndian<quint32>(quint32(crc), spoilt.data() + idat + 4 + length);

    const QByteArray tiff = TiffDirectoryFirst(image);
    const std::pair<const char *, QByteArray> pictures[] = {{"cut.png", png.left(png.size() * 6 / 10)},
                                                            {"spoilt.png", spoilt},
                                                            {"cut.tif", tiff.left(tiff.size() * 6 / 10)}};
    for (const auto &[name, bytes] : pictures) {
        for (const TSheetFileType type : {TSheetFileType::Png, TSheetFileType::Pdf}) {
            SCOPED_TRACE(std::string(name) + " into " + Extension(type));
            const QString picture = dir.filePath(QLatin1String(name));
            ASSERT_TRUE(WriteAll(picture, bytes));
            TBitmap32 whole;
            const QString loaderSays = LoadErrorForUser(LoadPictureToBitmap32(&whole, picture, -1, -1));
            ASSERT_FALSE(loaderSays.isEmpty());
            ExpectFailsOnThePictureLeavingNothing(dir.path(), picture, type, loaderSays);
        }
    }
}

// A JPEG 2000 picture of several tiles cut off in the middle of its tiles: its header is whole,
// so the job starts on its rows of tiles; it then fails as the loader fails on it, with the
// loader's message, and leaves the user's file and nothing else.
TEST(StreamedSheetJob, TiledJpeg2000CutOffFailsAsTheLoaderSaysAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray ppm = QByteArray("P6\n1203 1803\n255\n");
    for (int y = 0; y < 1803; ++y)
        for (int x = 0; x < 1203; ++x)
            ppm.append(char((x * 3 + y) & 0xFF)).append(char((x ^ y) & 0xFF)).append(char((y * 5) & 0xFF));
    const QString samples = dir.filePath(QStringLiteral("samples.ppm")), whole = dir.filePath(QStringLiteral("whole.jp2"));
    ASSERT_TRUE(WriteAll(samples, ppm));
    const TProgramRun made = RunProgram(QStringLiteral("opj_compress"), {QStringLiteral("-i"), samples, QStringLiteral("-o"), whole,
                                                                         QStringLiteral("-t"), QStringLiteral("256,256")});
    ASSERT_EQ(made.Exit, 0) << made.Err.toStdString();
    ASSERT_TRUE(QFile::remove(samples));
    const QByteArray bytes = ReadAll(whole);
    ASSERT_TRUE(QFile::remove(whole));
    const QString picture = dir.filePath(QStringLiteral("cut.jp2"));
    ASSERT_TRUE(WriteAll(picture, bytes.left(bytes.size() * 6 / 10)));
    TBitmap32 decoded;
    const QString loaderSays = LoadErrorForUser(LoadPictureToBitmap32(&decoded, picture, -1, -1));
    ASSERT_FALSE(loaderSays.isEmpty());

    for (const TSheetFileType type : {TSheetFileType::Png, TSheetFileType::Pdf}) {
        SCOPED_TRACE(Extension(type));
        TLayoutSettings settings;
        ExpectFailsOnThePictureLeavingNothing(dir.path(), picture, type, loaderSays, &settings);
        // The job's sheet does stream this picture.
        const TSheetGeometry g = ComputeSheetGeometry(settings);
        EXPECT_TRUE(OpenStreamedCopy(picture, g, PictureSizeForCopies(g, 1203, 1803)));
    }
    // Its rows of tiles come until the tile cut off, and fail there.
    const std::unique_ptr<TRowSource> rows = OpenJpeg2000RowSource(picture, QSize());
    ASSERT_TRUE(rows);
    const int height = rows->Size().height();
    TBitmap32 view;
    int y = 0;
    while (y < height && rows->Rows(y, std::min(y + 128, height), view))
        y += 128;
    EXPECT_GT(y, 0);
    EXPECT_LT(y, height);
    EXPECT_FALSE(rows->Failure().isEmpty());
}

// A picture large enough that a machine of three cores or more decodes its lower rows on a
// second thread, cut off in those rows, fails as the small one does (on fewer cores, with the one
// decoder, it must fail the same way). A square sheet (1000 x 1000
// pixels) filled from a 2000 x 12000 picture at 5/8 shows rows 3125 to 4375 of 7500; the second
// decoder takes those from about 2650 on, so a cut at half the bytes lies in its rows.
TEST(StreamedSheetJob, CutOffInTheSecondDecodersRowsFailsAsTheLoaderSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = CutJpeg(dir, 2000, 12000, 5);
    ASSERT_FALSE(picture.isEmpty());
    TJobRequest request = FillRequest(dir.path(), TSheetFileType::Jpeg);
    request.Format = TestPageFormat(puMm, 100, 100);
    ExpectFailsOnThePictureLeavingNothing(request, dir.path(), picture,
                                          QStringLiteral("the file is cut off or damaged: its picture data ends early"));
}

// Asked to stop while the first band's picture rows are being decoded (the job waits for that
// band, looking at the stop every few tens of milliseconds), the job ends stopped and leaves
// the user's file as it was. How soon it ends is measured in bench/streamed-sheet.
TEST(StreamedSheetJob, StopDuringTheFirstBandsDecode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("large.jpg"));
    ASSERT_TRUE(WriteJpeg(picture, 2000, 12000));
    TJobRequest request = FillRequest(dir.path(), TSheetFileType::Tiff);
    // A square sheet (1000 x 1000 pixels, two bands) filled from a tall picture: it shows the
    // middle of the picture, so the first band waits for thousands of rows to be decoded.
    request.Format = TestPageFormat(puMm, 100, 100);
    ASSERT_TRUE(WriteAll(request.OutputFile, "the user's own file"));
    const QStringList before = FolderEntries(dir.path());

    TSheetJobInput input;
    input.Picture = picture;
    TSheetJob job(request, input);
    bool started = false;
    int asked = 0;
    TDrawPagesCallbacks callbacks;
    callbacks.Progress = [&](int, int Position) {
        if (Position == 0)
            started = true;
    };
    // Before the sheet, before its first band, then while that band is awaited.
    callbacks.Stopped = [&] { return started && ++asked >= 3; };
    const TSheetJobResult &result = job.Run(callbacks);
    EXPECT_TRUE(result.Stopped);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Failure, TSheetJobFailure::None) << result.Reason.toStdString();
    EXPECT_GE(asked, 3);
    EXPECT_TRUE(result.Made.isEmpty());
    EXPECT_EQ(ReadAll(request.OutputFile), QByteArray("the user's own file"));
    EXPECT_EQ(FolderEntries(dir.path()), before);
}

// The rows start to decode as soon as the job has the picture, before its output is opened: an
// output that cannot be opened ends that decode, and the job fails as the output's failure.
TEST(StreamedSheetJob, OutputThatCannotBeOpenedEndsTheDecodeBegun)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("large.jpg"));
    ASSERT_TRUE(WriteJpeg(picture, 2000, 12000));
    TJobRequest request = FillRequest(dir.path(), TSheetFileType::Png);
    request.OutputFile = dir.filePath(QStringLiteral("no such folder/out.png"));
    const QStringList before = FolderEntries(dir.path());

    TSheetJobInput input;
    input.Picture = picture;
    TSheetJob job(request, input);
    const TSheetJobResult &result = job.Run();
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Stopped);
    EXPECT_EQ(result.Failure, TSheetJobFailure::Output) << result.Reason.toStdString();
    EXPECT_TRUE(result.Made.isEmpty());
    EXPECT_EQ(FolderEntries(dir.path()), before);
}

} // namespace
