// Our PNG and JPEG sheet encoders and the banded zlib stream under the PNG one, read back by
// tools that are not ours: pngcheck, ImageMagick, Python's zlib and Qt's own readers and writer.
#include "TestHelpers.h"
#include "imaging/ColorProfile.h"
#include "imaging/SheetFilePlacements.h"
#include "imaging/JpegSheetEncoder.h"
#include "imaging/ParallelBands.h"
#include "imaging/PngSheetEncoder.h"
#include "imaging/PredictedZlib.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace {

const QString A98Icc = QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc");

// Smooth gradients in some stripes (where prediction and matching pay) and noise in the others
// (where any slip in the filters shows); with Alpha, alpha runs through 0 to 255 as well.
QImage PatternImage(int Width, int Height, bool Alpha, uint32_t Start = 1)
{
    QImage image(Width, Height, Alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    uint32_t state = Start;
    for (int y = 0; y < Height; ++y) {
        auto *line = reinterpret_cast<uint32_t *>(image.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            state = state * 1664525u + 1013904223u;
            const bool smooth = ((x / 37 + y / 29) & 1) == 0;
            uint32_t rgb = smooth ? (uint32_t(x * 3 + y) & 0xFF) << 16 | (uint32_t(y * 5) & 0xFF) << 8 | (uint32_t(x + y * 2) & 0xFF)
                                  : state >> 8;
            const uint32_t a = !Alpha ? 255u : smooth ? uint32_t(x + y) & 0xFF : state & 0xFF;
            line[x] = a << 24 | (rgb & 0xFFFFFFu);
        }
    }
    return image;
}

// The samples ImageMagick produces in its raw "rgba"/"rgb"/"gray" layouts.
QByteArray ExpectedSamples(const QImage &Image, TSampleLayout Layout)
{
    QByteArray out;
    for (int y = 0; y < Image.height(); ++y) {
        const auto *line = reinterpret_cast<const uint32_t *>(Image.constScanLine(y));
        for (int x = 0; x < Image.width(); ++x) {
            const uint32_t p = Image.hasAlphaChannel() ? line[x] : line[x] | 0xFF000000u;
            if (Layout != TSampleLayout::Alpha) {
                out.append(char(p >> 16));
                out.append(char(p >> 8));
                out.append(char(p));
            }
            if (Layout != TSampleLayout::Rgb)
                out.append(char(p >> 24));
        }
    }
    return out;
}

// ImageMagick's decoding of File as 8-bit samples in Layout ("rgb", "rgba", "gray").
QByteArray MagickSamples(const QString &File, const char *Layout, const QString &Folder)
{
    const QString raw = Folder + QStringLiteral("/decoded.raw");
    QFile::remove(raw);
    const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                       {File, QStringLiteral("-depth"), QStringLiteral("8"),
                                        QString::fromLatin1(Layout) + QLatin1Char(':') + raw});
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    return ReadAll(raw);
}

QByteArray PngFile(const QImage &Image, int Dpi, const TColorProfile &Profile = TColorProfile())
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_TRUE(EncodePngSheet(buffer, Image, Dpi, Profile, &error)) << error.toStdString();
    return bytes;
}

QByteArray JpegFile(const QImage &Image, int Quality, int Dpi, const QByteArray &Icc = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_TRUE(EncodeJpegSheet(buffer, Image, Quality, Dpi, Icc, &error)) << error.toStdString();
    return bytes;
}

// The smallest PNG around a zlib stream of filtered rows: for layouts the PNG encoder does not
// use itself (alpha alone as a grey image) and for other compression levels.
QByteArray WrapInPng(int Width, int Height, int ColorType, const QByteArray &Stream)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&](const char *Type, const QByteArray &Data) {
        const auto be32 = [&](quint32 v) {
            png.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
        };
        be32(quint32(Data.size()));
        const QByteArray body = QByteArray(Type, 4) + Data;
        png.append(body);
        be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    };
    QByteArray ihdr;
    for (const quint32 v : {quint32(Width), quint32(Height)})
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    ihdr.append(char(8)).append(char(ColorType)).append(char(0)).append(char(0)).append(char(0));
    chunk("IHDR", ihdr);
    chunk("IDAT", Stream);
    chunk("IEND", QByteArray());
    return png;
}

QByteArray PredictedStream(const QImage &Image, TSampleLayout Layout, int Level)
{
    QByteArray stream;
    EXPECT_TRUE(WritePredictedZlib(Image, Layout, Level, [&](const uchar *Data, qint64 Size) {
        stream.append(reinterpret_cast<const char *>(Data), Size);
        return true;
    }));
    return stream;
}

// A device that takes Limit bytes and then refuses, as a full disk does.
class TFailingDevice : public QIODevice
{
public:
    explicit TFailingDevice(qint64 Limit) : FLeft(Limit) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 Length) override
    {
        if (Length > FLeft)
            return -1;
        FLeft -= Length;
        return Length;
    }

private:
    qint64 FLeft;
};

struct TSizeCase
{
    int Width;
    int Height;
    bool Alpha;
};

// Sizes at the edges: single pixels and rows, odd widths, one band, a few bands per core, and
// heights that leave a short last band; wide enough rows that one band holds few of them.
const TSizeCase SizeCases[] = {
    {1, 1, false},     {1, 1, true},     {1, 301, false},  {257, 1, true},   {3, 5, false},
    {301, 400, false}, {301, 400, true}, {1001, 997, false}, {999, 1003, true}, {4099, 131, false},
};

} // namespace

TEST(SheetEncoders, PngFilesAreValidAndDecodeToTheSheetEverywhere)
{
    QTemporaryDir dir;
    for (const TSizeCase &c : SizeCases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + (c.Alpha ? " alpha" : " opaque"));
        const QImage image = PatternImage(c.Width, c.Height, c.Alpha);
        const QString file = dir.filePath(QStringLiteral("sheet.png"));
        ASSERT_TRUE(WriteAll(file, PngFile(image, 300)));

        const TProgramRun check = RunProgram(QStringLiteral("pngcheck"), {QStringLiteral("-v"), file});
        EXPECT_EQ(check.Exit, 0) << check.Out.toStdString();
        EXPECT_TRUE(check.Out.contains(QStringLiteral("No errors detected"))) << check.Out.toStdString();
        EXPECT_TRUE(check.Out.contains(QStringLiteral("11811x11811 pixels/meter (300 dpi)"))) << check.Out.toStdString();
        EXPECT_TRUE(check.Out.contains(c.Alpha ? QStringLiteral("RGB+alpha") : QStringLiteral("RGB,"))) << check.Out.toStdString();
        EXPECT_FALSE(check.Out.contains(QStringLiteral("iCCP"))); // the default sRGB names no profile

        const TSampleLayout layout = c.Alpha ? TSampleLayout::Rgba : TSampleLayout::Rgb;
        EXPECT_TRUE(MagickSamples(file, c.Alpha ? "rgba" : "rgb", dir.path()) == ExpectedSamples(image, layout));
        const QImage qt(file);
        ASSERT_FALSE(qt.isNull());
        EXPECT_TRUE(qt.convertToFormat(image.format()) == image);
    }
}

// The stream alone: every layout and level, inflated by Python's zlib (which checks the header
// and the Adler-32 of the whole) and, as a PNG around it, decoded by ImageMagick.
TEST(SheetEncoders, PredictedStreamIsOneZlibStreamOfPngRows)
{
    QTemporaryDir dir;
    const QImage image = PatternImage(1001, 997, true, 5);
    struct Row { TSampleLayout Layout; int Level; int ColorType; const char *Magick; int Bpp; };
    const Row rows[] = {
        {TSampleLayout::Rgb, 1, 2, "rgb", 3},     {TSampleLayout::Rgb, 6, 2, "rgb", 3},
        {TSampleLayout::Rgba, 9, 6, "rgba", 4},   {TSampleLayout::Alpha, 1, 0, "gray", 1},
        {TSampleLayout::Alpha, 6, 0, "gray", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.Magick) + " level " + std::to_string(r.Level));
        const QByteArray stream = PredictedStream(image, r.Layout, r.Level);
        const QString zfile = dir.filePath(QStringLiteral("stream.z"));
        ASSERT_TRUE(WriteAll(zfile, stream));
        const TProgramRun py = RunProgram(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, zlib; d = zlib.decompressobj(); out = d.decompress(open(sys.argv[1], 'rb').read());"
                            " print(len(out), d.eof, len(d.unused_data))"),
             zfile});
        ASSERT_EQ(py.Exit, 0) << py.Err.toStdString();
        // One filter byte and the samples per row; a complete stream with nothing after it.
        EXPECT_EQ(py.Out.trimmed(), QStringLiteral("%1 True 0").arg(qint64(997) * (1001 * r.Bpp + 1)));

        const QString png = dir.filePath(QStringLiteral("stream.png"));
        ASSERT_TRUE(WriteAll(png, WrapInPng(1001, 997, r.ColorType, stream)));
        EXPECT_TRUE(MagickSamples(png, r.Magick, dir.path()) == ExpectedSamples(image, r.Layout));
    }
}

TEST(SheetEncoders, ProfileIsEmbeddedByteForByte)
{
    QFile iccFile(A98Icc);
    ASSERT_TRUE(iccFile.open(QIODevice::ReadOnly)) << "missing " << A98Icc.toStdString();
    const QByteArray icc = iccFile.readAll();
    QString why;
    const TColorProfile profile = TColorProfile::FromIcc(icc, &why);
    ASSERT_FALSE(profile.IsDefaultSrgb()) << why.toStdString();

    QTemporaryDir dir;
    const QImage image = PatternImage(64, 48, false);
    const QString png = dir.filePath(QStringLiteral("a.png"));
    const QString jpg = dir.filePath(QStringLiteral("a.jpg"));
    ASSERT_TRUE(WriteAll(png, PngFile(image, 600, profile)));
    ASSERT_TRUE(WriteAll(jpg, JpegFile(image, 90, 600, profile.Icc())));

    const TProgramRun check = RunProgram(QStringLiteral("pngcheck"), {QStringLiteral("-v"), png});
    EXPECT_EQ(check.Exit, 0) << check.Out.toStdString();
    EXPECT_TRUE(check.Out.contains(QStringLiteral("profile name = ") + QString::fromLatin1(PngProfileName(profile.Description()))))
        << check.Out.toStdString();
    for (const QString &file : {png, jpg}) {
        SCOPED_TRACE(file.toStdString());
        const QString out = file + QStringLiteral(".icc");
        const TProgramRun run = RunProgram(QStringLiteral("convert"), {file, out});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        EXPECT_TRUE(ReadAll(out) == icc);
        // Our own reader finds it too, as it would in a picture a user opens.
        EXPECT_EQ(ReadPictureProfile(file), profile);
    }
}

TEST(SheetEncoders, PngProfileNameKeepsToWhatTheFormatAllows)
{
    const QString long100 = QString(100, QLatin1Char('x'));
    const struct { QString In; QByteArray Out; } rows[] = {
        {QStringLiteral("Adobe RGB (1998)"), "Adobe RGB (1998)"},
        {QStringLiteral("  Wide   gamut\tRGB  "), "Wide gamut RGB"},
        {QStringLiteral("Caf\u00e9 \u00a9"), "Caf\xe9 \xa9"},
        {QStringLiteral("\u041f\u0440\u043e\u0444\u0438\u043b\u044c"), "ICC profile"},
        {QStringLiteral("\u041f\u0440\u043e\u0444\u0438\u043b\u044c sRGB"), "sRGB"},
        {QString(), "ICC profile"},
        {long100, QByteArray(79, 'x')},
        {QString(78, QLatin1Char('y')) + QStringLiteral(" z"), QByteArray(78, 'y')},
    };
    for (const auto &r : rows)
        EXPECT_EQ(PngProfileName(r.In), r.Out) << r.In.toStdString();
}

// Same quality, chroma subsampling and pixels as Qt's own JPEG writer gives, plus the density.
TEST(SheetEncoders, JpegMatchesQtsWriterWithDensity)
{
    QTemporaryDir dir;
    const struct { int Width; int Height; int Quality; int Dpi; bool Alpha; } rows[] = {
        {1, 1, 100, 300, false}, {333, 217, 100, 600, false}, {333, 217, 90, 300, true},
        {64, 1, 80, 200, false}, {1000, 700, 65, 300, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.Width) + "x" + std::to_string(r.Height) + " q" + std::to_string(r.Quality));
        const QImage image = PatternImage(r.Width, r.Height, r.Alpha, 3);
        const QString ours = dir.filePath(QStringLiteral("ours.jpg"));
        const QString qts = dir.filePath(QStringLiteral("qt.jpg"));
        ASSERT_TRUE(WriteAll(ours, JpegFile(image, r.Quality, r.Dpi)));
        QImageWriter writer(qts, "jpeg");
        writer.setQuality(r.Quality);
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();

        const TProgramRun id = RunProgram(QStringLiteral("identify"),
                                          {QStringLiteral("-format"),
                                           QStringLiteral("%x %y %U %Q %[jpeg:sampling-factor] %w %h\\n"), ours, qts});
        ASSERT_EQ(id.Exit, 0) << id.Err.toStdString();
        const QStringList lines = id.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("%1 %1 PixelsPerInch %2 2x2,1x1,1x1 %3 %4")
                                .arg(r.Dpi).arg(r.Quality).arg(r.Width).arg(r.Height));
        // Qt's writer differs only in the density it was not told.
        EXPECT_EQ(lines[0].section(QLatin1Char(' '), 3), lines[1].section(QLatin1Char(' '), 3));
        EXPECT_TRUE(MagickSamples(ours, "rgb", dir.path()) == MagickSamples(qts, "rgb", dir.path()));
    }
}

// A device that refuses part-way: the encoders stop and say so, at every stage of the file.
TEST(SheetEncoders, RefusedWritesStopTheEncoders)
{
    const QImage image = PatternImage(800, 600, false);
    const qint64 pngSize = PngFile(image, 300).size();
    const qint64 jpgSize = JpegFile(image, 100, 300).size();
    for (const qint64 limit : {qint64(0), qint64(7), qint64(40), qint64(70000), pngSize - 1, jpgSize - 1}) {
        SCOPED_TRACE(std::to_string(limit));
        QString error;
        if (limit < pngSize) {
            TFailingDevice device(limit);
            EXPECT_FALSE(EncodePngSheet(device, image, 300, TColorProfile(), &error));
        }
        if (limit < jpgSize) {
            TFailingDevice device(limit);
            EXPECT_FALSE(EncodeJpegSheet(device, image, 100, 300, QByteArray(), &error));
        }
        EXPECT_TRUE(error.isEmpty()) << error.toStdString(); // the device has the reason
    }
}

// What the work throws inside a pool of workers reaches the caller once the workers have ended,
// instead of ending the program: ForEachBand's work, and the output of a stream whose bands are
// deflated on several threads.
TEST(SheetEncoders, WhatWorkersThrowReachesTheCaller)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(ForEachBand(64,
                             [&](int Index) {
                                 ++ran;
                                 if (Index == 10)
                                     throw std::length_error("band 10");
                             }),
                 std::length_error);
    EXPECT_GE(ran.load(), 1);
    EXPECT_LE(ran.load(), 64);

    // Large enough for several bands on every core: the helpers are still at work when the
    // output throws.
    const QImage image = PatternImage(2000, 3000, false);
    int calls = 0;
    EXPECT_THROW(WritePredictedZlib(image, TSampleLayout::Rgb, 6,
                                    [&](const uchar *, qint64) -> bool {
                                        if (++calls == 2)
                                            throw std::bad_alloc();
                                        return true;
                                    }),
                 std::bad_alloc);
    EXPECT_EQ(calls, 2);
}

// Through the sheet writer: the job's profile reaches both file types; the default sRGB leaves
// the files without one, as before.
TEST(SheetEncoders, SheetFilesCarryTheJobsProfile)
{
    QFile iccFile(A98Icc);
    ASSERT_TRUE(iccFile.open(QIODevice::ReadOnly));
    const QByteArray icc = iccFile.readAll();
    TBitmap32 sheet(90, 60, 0xFFFFFFFFu);
    sheet.SetPixel(5, 5, 0xFF102030u);
    for (const bool withProfile : {true, false}) {
        for (const TSheetFileType type : {TSheetFileType::Png, TSheetFileType::Jpeg}) {
            SCOPED_TRACE(std::to_string(int(type)) + (withProfile ? " a98" : " default"));
            QTemporaryDir dir;
            const QString file = dir.filePath(type == TSheetFileType::Png ? QStringLiteral("s.png") : QStringLiteral("s.jpg"));
            TFilePerSheetWriter writer(file, FindSheetFormat(type)->CreateEncoder(80));
            TSheetJobInfo info;
            info.Dpi = 200;
            info.SheetCount = 1;
            info.SheetWidth = 90;
            info.SheetHeight = 60;
            if (withProfile)
                info.Profile = TColorProfile::FromIcc(icc);
            ASSERT_TRUE(writer.Open(info)) << writer.Error().toStdString();
            ASSERT_TRUE(SendWholeSheet(writer, sheet, false, true)) << writer.Error().toStdString();
            ASSERT_TRUE(writer.Finish(TJobEnd::Completed)) << writer.Error().toStdString();
            const TProgramRun id = RunProgram(QStringLiteral("identify"),
                                              {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-format"),
                                               QStringLiteral("%[profiles]|%[fx:round(resolution.x)]"), file});
            ASSERT_EQ(id.Exit, 0) << id.Err.toStdString();
            EXPECT_EQ(id.Out, withProfile ? QStringLiteral("icc|200") : QStringLiteral("|200"));
        }
    }
}
