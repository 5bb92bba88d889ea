// A sample of every picture family Qt's reader does not read, made at test time by
// make_picture_samples.py with Debian's tools, loaded and laid out on a sheet, and compared there
// with the same sample as another reader decodes it.
#include "imaging/OrvoImageUtils.h"
#include "imaging/ColorProfile.h"
#include "layout/DrawPagesJob.h"
#include "layout/SheetLayout.h"
#include "TestHelpers.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace {

QTemporaryDir *Samples = nullptr;
QString SamplesFailure;

QString Sample(const QString &Name)
{
    return Samples ? Samples->filePath(Name) : QString();
}

struct TDifference
{
    double Mean = -1; // levels, over the colour channels; -1 when the sizes differ
    int Max = -1;
};

TDifference Compare(const QImage &A, const QImage &B)
{
    TDifference d;
    if (A.size() != B.size() || A.isNull())
        return d;
    const QImage x = A.convertToFormat(QImage::Format_RGB32), y = B.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    d.Max = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            for (const int diff : {std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                   std::abs(qBlue(p[col]) - qBlue(q[col]))}) {
                sum += diff;
                d.Max = std::max(d.Max, diff);
            }
    }
    d.Mean = sum / (3.0 * x.width() * x.height());
    return d;
}

class PictureFamilies : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Samples = new QTemporaryDir;
        const TProgramRun made = RunProgram(QStringLiteral("python3"),
                                            {QStringLiteral(ORVO_PICTURE_SAMPLES_SCRIPT), Samples->path()});
        if (made.Exit != 0)
            SamplesFailure = QStringLiteral("the samples could not be made: ") + made.Err;
    }
    static void TearDownTestSuite()
    {
        delete Samples;
        Samples = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(SamplesFailure.isEmpty()) << SamplesFailure.toStdString(); }
};

} // namespace

// Each sample is loaded, its size read from its header agrees, and a copy of it on an A4 sheet
// at 300 dpi (centred, at its natural size) shows what the other reader shows.
TEST_F(PictureFamilies, EverySampleLooksOnTheSheetAsAnotherReaderDecodesIt)
{
    const struct
    {
        const char *File;
        double MeanTolerance; // levels
        int MaxTolerance;
        bool HasTransparency;
    } rows[] = {
        // Our own decoders against ImageMagick: exact.
        {"tga-rgb24-bottom-raw.tga", 0, 0, false},
        {"tga-rgb24-top-rle-footer.tga", 0, 0, false},
        {"tga-rgba32-top-raw-footer.tga", 0.05, 1, true},
        {"tga-rgba32-bottom-rle.tga", 0.05, 1, true},
        {"tga-mapped8-bottom-rle.tga", 0, 0, false},
        {"tga-mapped8-top-raw-footer.tga", 0, 0, false},
        {"tga-grey8-bottom-rle-footer.tga", 0, 0, false},
        {"tga-rgb16-top-raw.tga", 0.5, 1, false}, // five bits a channel widened: rounding differs by one
        {"pcx-rgb24.pcx", 0, 0, false},
        {"pcx-palette8.pcx", 0, 0, false},
        {"pcx-mono.pcx", 0, 0, false},
        {"dcx-two-pages.dcx", 0, 0, false},
        {"psd-rgb8-rle.psd", 0, 0, false},
        {"psd-rgb16-raw.psd", 0, 1, false},
        {"psd-grey8-rle.psd", 0, 0, false},
        {"psd-grey16-rle.psd", 0, 1, false},
        {"psd-cmyk8-rle.psd", 0.5, 2, false},
        {"ani-two-frames.ani", 0.05, 1, true},
        // Lossless JPEG 2000 against the picture it was made from: exact.
        {"jp2-rgb-lossless.jp2", 0, 0, false},
        {"j2k-grey-lossless.j2k", 0, 0, false},
        {"jp2-rgba-lossless.jp2", 0.05, 1, true},
        // libheif's converter.
        {"heic-rgb.heic", 0, 0, false},
        {"heic-grid.heic", 0, 0, false},
        {"avif-rgb.avif", 0, 0, false},
        // dcraw, turned upright by the file's orientation.
        {"dng-rgb-rotated.dng", 1.5, 12, false},
        // DCMTK's dcmj2pnm and dcm2pnm: the JPEG data, the file's window, the frame's range.
        {"dcm-rgb8-jpeg.dcm", 1.0, 4, false},
        {"dcm-grey16-window.dcm", 0.6, 1, false}, // DCMTK rounds the window's levels down
        {"dcm-grey16-range.dcm", 0.6, 1, false},
        {"dcm-grey16-implicit.dcm", 0.6, 1, false},
        {"dcm-grey16-big-endian.dcm", 0.6, 1, false},
        // The WMF drawing sampled by the script; librsvg over libemf2svg's SVG. Smoothed edges differ.
        {"wmf-shapes.wmf", 2.0, 255, true},
        {"emf-shapes.emf", 2.0, 255, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.File);
        const QString path = Sample(QLatin1String(row.File));
        const QString base = path.left(path.lastIndexOf(QLatin1Char('.')));
        const QImage reference(base + QStringLiteral(".ref.png"));
        ASSERT_FALSE(reference.isNull());

        EXPECT_EQ(UprightPictureFileSize(path), reference.size());
        TBitmap32 picture;
        const QString loaded = LoadPictureToBitmap32(&picture, path);
        ASSERT_TRUE(loaded.isEmpty()) << loaded.toStdString();
        ASSERT_EQ(QSize(picture.Width(), picture.Height()), reference.size());
        EXPECT_EQ(picture.DrawMode, dmBlend);
        EXPECT_EQ(!picture.IsOpaque(), row.HasTransparency);

        // One copy, centred, at its natural size: pixel for pixel on the sheet.
        const TLayoutSettings settings = LayoutSettings({.PictureWidth = reference.width(), .PictureHeight = reference.height(),
                                                         .Placement = TPlacement::Center});
        const TSheetGeometry geometry = ComputeSheetGeometry(settings);
        ASSERT_EQ(geometry.First.Width(), reference.width());
        TBitmaps sheets;
        TPreviewSink sink(sheets);
        TPictureSource source;
        source.Path = path;
        const TDrawPagesResult run = RunDrawPages(settings, source, sink);
        ASSERT_TRUE(run.Error.isEmpty()) << run.Error.toStdString();
        ASSERT_EQ(sheets.size(), 1u);
        const TRect &f = geometry.First;
        const QImage copy = sheets[0].Image().copy(f.Left, f.Top, f.Width(), f.Height());
        const TDifference d = Compare(copy, OverWhite(reference));
        EXPECT_GE(d.Mean, 0);
        EXPECT_LE(d.Mean, row.MeanTolerance);
        EXPECT_LE(d.Max, row.MaxTolerance);
    }
}

// Where the copy needs fewer pixels, JPEG 2000 decodes a lower resolution level and a raw file
// its half-size picture (2 x 2 sensor cells a pixel): at least the size asked for, and what
// the other reader's reduced decode shows.
TEST_F(PictureFamilies, ReducedDecodesGiveAtLeastTheWishAndMatchTheReference)
{
    // dcraw -h: the half-size decode of the turned DNG (192 x 128 stored, 128 x 192 upright).
    TBitmap32 half;
    ASSERT_EQ(LoadPictureToBitmap32(&half, Sample(QStringLiteral("dng-rgb-rotated.dng")), TPictureSizeHint{60, 90, true}), QString());
    const QImage halfReference(Sample(QStringLiteral("dng-rgb-rotated.half.ref.png")));
    ASSERT_EQ(QSize(half.Width(), half.Height()), QSize(64, 96));
    ASSERT_EQ(halfReference.size(), QSize(64, 96));
    const TDifference halfDiff = Compare(half.Image(), halfReference);
    EXPECT_GE(halfDiff.Mean, 0);
    EXPECT_LE(halfDiff.Mean, 1.5);
    // One more pixel than half: the full decode.
    TBitmap32 full;
    ASSERT_EQ(LoadPictureToBitmap32(&full, Sample(QStringLiteral("dng-rgb-rotated.dng")), TPictureSizeHint{65, 90, true}), QString());
    EXPECT_EQ(QSize(full.Width(), full.Height()), QSize(128, 192));

    // JPEG 2000 at one and two levels down (96 x 64 is 48 x 32, then 24 x 16), as OpenJPEG's own
    // tool decodes those levels; the full picture when the wish is wider than half.
    const struct
    {
        TPictureSizeHint Hint;
        QSize Expected;
        const char *Reference;
    } cases[] = {{{40, 30, true}, {48, 32}, "jp2-rgb-lossless.r1.png"},
                 {{20, 16, true}, {24, 16}, "jp2-rgb-lossless.r2.png"},
                 {{49, 10, true}, {96, 64}, "base-rgb.png"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Reference);
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, Sample(QStringLiteral("jp2-rgb-lossless.jp2")), c.Hint), QString());
        ASSERT_EQ(QSize(b.Width(), b.Height()), c.Expected);
        const TDifference d = Compare(b.Image(), QImage(Sample(QLatin1String(c.Reference))));
        EXPECT_EQ(d.Mean, 0);
    }
    // Fit into a box: the reduced level, then our resampler to exactly the fitted size.
    TBitmap32 fitted;
    ASSERT_EQ(LoadPictureToBitmap32(&fitted, Sample(QStringLiteral("jp2-rgb-lossless.jp2")), 30, 30), QString());
    EXPECT_EQ(QSize(fitted.Width(), fitted.Height()), QSize(30, 20));
}

// A metafile is drawn at the size the hint gives: a wider than tall hint fixes the width, any
// other hint the height; the other side keeps the drawing's proportions (4 x 3 inches).
TEST_F(PictureFamilies, MetafilesAreDrawnAtTheHintedSize)
{
    const struct
    {
        int W, H;
        QSize Expected;
    } cases[] = {{800, 600, {800, 600}}, {1000, 10, {1000, 750}}, {300, 300, {400, 300}}, {10, 900, {1200, 900}}, {-1, -1, {384, 288}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.W);
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, Sample(QStringLiteral("wmf-shapes.wmf")), c.W, c.H), QString());
        EXPECT_EQ(QSize(b.Width(), b.Height()), c.Expected);
        // The red rectangle's middle (at a tenth of the width, a sixth of the height) is its colour;
        // the top right, where nothing is drawn, stays transparent.
        EXPECT_EQ(b.Pixel(b.Width() * 14 / 96, b.Height() * 12 / 72), 0xFFD02020u);
        EXPECT_EQ(b.Pixel(b.Width() - 2, 1) >> 24, 0u);
    }
}

// Drawings of metres: without a size wish a drawing is drawn at most at 16 megapixels and 8192
// pixels long, in its own proportions, not at the screen's resolution (a gigabyte, or seconds of
// painting row by row for a long narrow one).
TEST_F(PictureFamilies, AMetafileOfMetresIsDrawnAtSixteenMegapixelsAtMost)
{
    QFile sample(Sample(QStringLiteral("emf-shapes.emf")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray shapes = sample.readAll();
    ASSERT_GT(shapes.size(), 88);
    struct TCase
    {
        qint32 Width, Height; // the frame, in 0.01 mm
        QSize Expected;        // worked out by hand: sqrt(16e6 / 2) = 2828.4; 8192 / 677.84 = 12.09
    } const cases[] = {
        {5'000'000, 2'500'000, QSize(5656, 2828)}, // 50 x 25 m
        {10'000, 6'778'477, QSize(12, 8192)},      // 10 cm x 67.8 m, as a fuzzer made it
    };
    QTemporaryDir dir;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Height);
        QByteArray emf = shapes;
        const auto le32 = [&](int At, qint32 Value) { qToLittleEndian(Value, emf.data() + At); };
        le32(24, 0), le32(28, 0), le32(32, c.Width), le32(36, c.Height);
        const QString path = dir.filePath(QStringLiteral("metres-%1.emf").arg(c.Height));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(emf) == emf.size());
        file.close();
        const QSize size = UprightPictureFileSize(path);
        EXPECT_NEAR(size.width(), c.Expected.width(), 1);
        EXPECT_NEAR(size.height(), c.Expected.height(), 1);
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
        EXPECT_EQ(QSize(b.Width(), b.Height()), size);
    }
}

// A grid whose own data claims a larger picture than its header: libheif would set that aside
// (19789 x 19789 pixels here) before decoding a single tile. Refused first.
TEST_F(PictureFamilies, AHeifGridThatClaimsMoreThanItsHeaderIsRefused)
{
    const QString path = Sample(QStringLiteral("heic-grid-claims-more.heic"));
    EXPECT_FALSE(UprightPictureFileSize(path).isValid());
    TBitmap32 b;
    EXPECT_EQ(LoadPictureToBitmap32(&b, path),
              QStringLiteral("LoadPictureToBitmap32: the HEIC file is damaged: its grid of tiles is 19789 x 19789 pixels, its header says 192 x 64"));
}

// Files of the library-read families cut short or garbled after their first bytes are damaged,
// said in our words: neither "not supported" nor what the library found inside ("iloc box",
// "Input/output error"), which goes to the diagnostic log.
TEST_F(PictureFamilies, CutOrGarbledFilesAreDamagedInOurWords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto bytes = [](const QString &Path) {
        QFile f(Path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray dng = bytes(Sample(QStringLiteral("dng-rgb-rotated.dng")));
    const QByteArray heic = bytes(Sample(QStringLiteral("heic-rgb.heic")));
    const QByteArray avif = bytes(TestPaths::Shared(QStringLiteral("conformance/files/heif/pil_avif-hopper.avif")));
    ASSERT_GT(dng.size(), 20000);
    ASSERT_GT(heic.size(), 1000);
    ASSERT_GT(avif.size(), 1000);
    // The first Keep bytes, then garbage up to the file's length.
    const auto garbled = [](const QByteArray &File, int Keep) {
        QByteArray b = File.left(Keep);
        for (quint32 x = 12345; b.size() < File.size();) {
            x = x * 1103515245u + 12345u;
            b += char(x >> 24);
        }
        return b;
    };
    const QString raw = QStringLiteral("LoadPictureToBitmap32: the camera raw file is damaged: ");
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        QString Said;
    } rows[] = {
        {"a DNG of 300 bytes", dng.left(300), raw + QStringLiteral("its header is cut off or unreadable")},
        {"half a DNG", dng.left(dng.size() / 2), raw + QStringLiteral("its sensor data ends early or is unreadable")},
        {"a DNG header and garbage", garbled(dng, 8), raw + QStringLiteral("its header is cut off or unreadable")},
        {"a HEIC of 300 bytes", heic.left(300), QStringLiteral("LoadPictureToBitmap32: the HEIC file is damaged: it is cut off")},
        {"half a HEIC", heic.left(heic.size() / 2), QStringLiteral("LoadPictureToBitmap32: the HEIC file is damaged: it is cut off")},
        {"a HEIC's first box and garbage", garbled(heic, 32),
         QStringLiteral("LoadPictureToBitmap32: the HEIC file is damaged: its structure cannot be read")},
        {"an AVIF of 300 bytes", avif.left(300), QStringLiteral("LoadPictureToBitmap32: the AVIF file is damaged: it is cut off")},
        {"half an AVIF", avif.left(avif.size() / 2), QStringLiteral("LoadPictureToBitmap32: the AVIF file is damaged: it is cut off")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const QString ext = QString::fromUtf8(row.Name).contains(QStringLiteral("DNG")) ? QStringLiteral("dng")
                            : QString::fromUtf8(row.Name).contains(QStringLiteral("AVIF")) ? QStringLiteral("avif")
                                                                                           : QStringLiteral("heic");
        const QString path = dir.filePath(QStringLiteral("damaged.") + ext);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.Bytes);
        f.close();
        TBitmap32 b;
        EXPECT_EQ(LoadPictureToBitmap32(&b, path).toStdString(), row.Said.toStdString());
        EXPECT_TRUE(b.Empty());
    }
}

// The colour profile of a HEIF file is the ICC profile it carries (heif-enc takes the source
// PNG's), converted to sRGB like any other picture's; without one it is sRGB.
TEST_F(PictureFamilies, HeifColourProfileIsHonoured)
{
    EXPECT_TRUE(ReadPictureProfile(Sample(QStringLiteral("heic-rgb.heic"))).IsDefaultSrgb());
    QImage source(Sample(QStringLiteral("base-rgb.png")));
    source.setColorSpace(QColorSpace::DisplayP3);
    const QString png = Sample(QStringLiteral("p3.png")), heic = Sample(QStringLiteral("p3.heic"));
    ASSERT_TRUE(source.save(png));
    const TProgramRun run = RunProgram(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("95"),
                                                                    QStringLiteral("-o"), heic, png});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const TColorProfile profile = ReadPictureProfile(heic);
    ASSERT_FALSE(profile.IsDefaultSrgb());
    EXPECT_TRUE(profile.Description().contains(QStringLiteral("P3"))) << profile.Description().toStdString();
    EXPECT_EQ(profile, ReadPictureProfile(png)); // the same profile as the PNG's
}
