#include "imaging/OrvoImageUtils.h"
#include "imaging/JpegScaledDecode.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// Average colour of a block, to compare pictures that differ only in their middle.
QRgb BlockAverage(const TBitmap32 &b, int bx, int by, int blocks)
{
    const int x0 = b.Width() * bx / blocks, x1 = b.Width() * (bx + 1) / blocks;
    const int y0 = b.Height() * by / blocks, y1 = b.Height() * (by + 1) / blocks;
    qint64 r = 0, g = 0, bl = 0, n = 0;
    for (int y = y0; y < y1; y += 3)
        for (int x = x0; x < x1; x += 3) {
            const uint32_t p = b.Pixel(x, y);
            r += (p >> 16) & 0xFF;
            g += (p >> 8) & 0xFF;
            bl += p & 0xFF;
            ++n;
        }
    return qRgb(int(r / n), int(g / n), int(bl / n));
}

int ColourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

} // namespace

TEST(PictureLoading, EveryExifOrientationComesOutUpright)
{
    for (const char *kind : {"Landscape", "Portrait"}) {
        TBitmap32 reference;
        ASSERT_EQ(LoadPictureToBitmap32(&reference, TestPaths::Shared(QStringLiteral("exif-orientation/%1_1.jpg").arg(QLatin1String(kind)))), QString());
        const bool landscape = QLatin1String(kind) == QLatin1String("Landscape");
        EXPECT_EQ(reference.Width(), landscape ? 1800 : 1200);
        EXPECT_EQ(reference.Height(), landscape ? 1200 : 1800);
        for (int n = 2; n <= 8; ++n) {
            const QString file = TestPaths::Shared(QStringLiteral("exif-orientation/%1_%2.jpg").arg(QLatin1String(kind)).arg(n));
            TBitmap32 b;
            ASSERT_EQ(LoadPictureToBitmap32(&b, file), QString()) << file.toStdString();
            ASSERT_EQ(b.Width(), reference.Width()) << file.toStdString();
            ASSERT_EQ(b.Height(), reference.Height()) << file.toStdString();
            EXPECT_EQ(b.DrawMode, dmBlend);
            // The ring of outer blocks is the same photo in every file; only the digit in the
            // middle differs. A mirrored or turned picture moves the ring's colours around.
            constexpr int blocks = 6;
            for (int by = 0; by < blocks; ++by)
                for (int bx = 0; bx < blocks; ++bx) {
                    if (bx > 0 && bx < blocks - 1 && by > 0 && by < blocks - 1)
                        continue;
                    EXPECT_LT(ColourDistance(BlockAverage(b, bx, by, blocks), BlockAverage(reference, bx, by, blocks)), 40)
                        << file.toStdString() << " block " << bx << "," << by;
                }
        }
    }
}

TEST(PictureLoading, AlphaIsCarriedIntoTheTopByte)
{
    struct Row
    {
        const char *file;
        bool hasTransparent;
    };
    const Row rows[] = {
        {"pngsuite/basn6a08.png", true},  // RGBA, 8 bit
        {"pngsuite/basn6a16.png", true},  // RGBA, 16 bit
        {"pngsuite/basn4a08.png", true},  // grey with alpha
        {"pngsuite/tbbn3p08.png", true},  // palette with a transparent entry
        {"pngsuite/basn2c16.png", false}, // opaque RGB
        {"exif-orientation/Landscape_1.jpg", false},
    };
    for (const Row &r : rows) {
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, TestPaths::Shared(QLatin1String(r.file))), QString()) << r.file;
        int transparent = 0, opaque = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const uint32_t a = b.Pixel(x, y) >> 24;
                transparent += a == 0;
                opaque += a == 255;
            }
        if (r.hasTransparent) {
            EXPECT_GT(transparent, 0) << r.file;
        } else {
            EXPECT_EQ(opaque, b.Width() * b.Height()) << r.file;
        }
    }
}

TEST(PictureLoading, BrokenFilesGiveAFailureTextAndAnEmptyBitmap)
{
    const char *files[] = {
        "pngsuite/xcrn0g04.png", "pngsuite/xdtn0g01.png", "pngsuite/xhdn0g08.png",
        "pngsuite/xs1n0g01.png", "misc/bmpsuite-shortfile.bmp",
    };
    for (const char *file : files) {
        TBitmap32 b(5, 5, 0xFFFFFFFF);
        const QString result = LoadPictureToBitmap32(&b, TestPaths::Shared(QLatin1String(file)));
        EXPECT_TRUE(result == QStringLiteral("Invalid image format") || result.startsWith(QStringLiteral("LoadPictureToBitmap32: ")))
            << file << ": " << result.toStdString();
        EXPECT_EQ(b.Width(), 0) << file;
        EXPECT_EQ(b.Height(), 0) << file;
    }

    QTemporaryDir dir;
    const QString notAPicture = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(notAPicture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a picture");
    f.close();
    TBitmap32 b;
    EXPECT_EQ(LoadPictureToBitmap32(&b, notAPicture), QStringLiteral("Invalid image format"));
}

TEST(PictureLoading, MissingFileAndNullBitmap)
{
    TBitmap32 b(7, 3, 0xFF123456);
    EXPECT_EQ(LoadPictureToBitmap32(&b, QStringLiteral("/nonexistent/picture.jpg")), QStringLiteral("File not found"));
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF123456u);
    EXPECT_EQ(LoadPictureToBitmap32(nullptr, TestPaths::Shared(QStringLiteral("pngsuite/basn6a08.png"))),
              QStringLiteral("Bitmap32 for LoadPictureToBitmap32 is nil"));
}

TEST(PictureLoading, MaskFilesAreReadAsJpegWhateverTheCase)
{
    QTemporaryDir dir;
    const QString mask = dir.filePath(QStringLiteral("picture.MaSk"));
    ASSERT_TRUE(QFile::copy(TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_1.jpg")), mask));
    TBitmap32 b;
    EXPECT_EQ(LoadPictureToBitmap32(&b, mask), QString());
    EXPECT_EQ(b.Width(), 1800);
    EXPECT_EQ(b.Height(), 1200);
}

TEST(PictureLoading, ADamagedMetafileSaysSoWhateverTheCase)
{
    QTemporaryDir dir;
    const QString wmf = dir.filePath(QStringLiteral("drawing.WMF"));
    QFile f(wmf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xD7\xCD\xC6\x9A");
    f.close();
    TBitmap32 b;
    const QString result = LoadPictureToBitmap32(&b, wmf);
    EXPECT_TRUE(result.startsWith(QStringLiteral("LoadPictureToBitmap32: the WMF file is damaged"))) << result.toStdString();
    EXPECT_TRUE(b.Empty());
}

TEST(PictureLoading, CameraPhotoAndSizeHint)
{
    const QString photo = TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg"));
    TBitmap32 full;
    ASSERT_EQ(LoadPictureToBitmap32(&full, photo), QString());
    EXPECT_EQ(full.Width(), 4032);
    EXPECT_EQ(full.Height(), 3024);
    TBitmap32 hinted;
    ASSERT_EQ(LoadPictureToBitmap32(&hinted, photo, 800, 600), QString());
    EXPECT_EQ(hinted.Width(), 800);
    EXPECT_EQ(hinted.Height(), 600);
}

namespace {

// Mean absolute difference of the colour channels, in levels; -1 when the sizes differ.
double MeanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                   + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

// ImageMagick's own decode of the whole file, turned upright and resized to exactly Size.
QImage MagickResized(const QString &Path, QSize Size, const QTemporaryDir &Dir)
{
    const QString out = Dir.filePath(QStringLiteral("magick-%1x%2.png").arg(Size.width()).arg(Size.height()));
    const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                       {Path, QStringLiteral("-auto-orient"), QStringLiteral("-resize"),
                                        QStringLiteral("%1x%2!").arg(Size.width()).arg(Size.height()), out});
    return run.Exit == 0 ? QImage(out) : QImage();
}

} // namespace

// A reduced decode comes out upright, at the size asked for, and shows what a full decode
// resized by ImageMagick shows. "At least" takes the decoder's M/8 size at or above the wish
// (1800 x 1200 at 3/8 is 675 x 450: 2/8 would be 450 wide); "fit into" gives the exact fitted size.
TEST(PictureLoading, ReducedDecodeIsUprightAndMatchesAFullDecodeResized)
{
    QTemporaryDir dir;
    const struct
    {
        const char *File;
        TPictureSizeHint Hint;
        QSize Expected;
    } cases[] = {
        {"exif-orientation/Landscape_%1.jpg", {500, 300, true}, {675, 450}},
        {"exif-orientation/Portrait_%1.jpg", {300, 500, true}, {450, 675}},
        {"exif-orientation/Landscape_%1.jpg", {800, 600, false}, {800, 533}},
        {"exif-orientation/Portrait_%1.jpg", {800, 600, false}, {400, 600}},
    };
    for (const auto &c : cases)
        for (int n = 1; n <= 8; ++n) {
            const QString path = TestPaths::Shared(QString::fromLatin1(c.File).arg(n));
            TBitmap32 b;
            ASSERT_EQ(LoadPictureToBitmap32(&b, path, c.Hint), QString()) << path.toStdString();
            EXPECT_EQ(QSize(b.Width(), b.Height()), c.Expected) << path.toStdString();
            EXPECT_EQ(b.DrawMode, dmBlend);
            EXPECT_TRUE(b.IsOpaque());
            const double diff = MeanDifference(b.Image(), MagickResized(path, c.Expected, dir));
            EXPECT_GE(diff, 0) << path.toStdString();
            EXPECT_LT(diff, 3.0) << path.toStdString();
        }

    // The camera photo (4032 x 3024): at least 1000 x 700 is three eighths of it, 1512 x 1134 (the
    // decoder's halves, quarters and eighths are softer, used only where they leave twice the
    // wish: an eighth, 504 x 378, for 200 x 150; a quarter, 1008 x 756, for 300 x 200, where an
    // eighth is short of 600 wide); a wish at or above its size, or with one side above it, is
    // the full picture.
    const QString photo = TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg"));
    const struct
    {
        TPictureSizeHint Hint;
        QSize Expected;
    } photoCases[] = {
        {{1000, 700, true}, {1512, 1134}},
        {{200, 150, true}, {504, 378}},
        {{300, 200, true}, {1008, 756}},
        {{1513, 10, true}, {2520, 1890}},
        {{4032, 3024, true}, {4032, 3024}},
        {{5000, 100, true}, {4032, 3024}},
        {{-1, -1, true}, {4032, 3024}},
    };
    for (const auto &c : photoCases) {
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, photo, c.Hint), QString());
        EXPECT_EQ(QSize(b.Width(), b.Height()), c.Expected) << c.Hint.Width << " x " << c.Hint.Height;
    }
    TBitmap32 reduced;
    ASSERT_EQ(LoadPictureToBitmap32(&reduced, photo, TPictureSizeHint{1000, 700, true}), QString());
    const double diff = MeanDifference(reduced.Image(), MagickResized(photo, {1512, 1134}, dir));
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 3.0);

    // An eighth, reduced by half again as an index cell is, shows what the full decode resized
    // does: the softer transform is averaged away.
    TBitmap32 eighth;
    ASSERT_EQ(LoadPictureToBitmap32(&eighth, photo, TPictureSizeHint{200, 150, true}), QString());
    ASSERT_EQ(QSize(eighth.Width(), eighth.Height()), QSize(504, 378));
    eighth.Resampler = TResampler::Linear;
    eighth.DrawMode = dmOpaque;
    TBitmap32 cell(252, 189, 0xFFFFFFFF);
    cell.Draw(cell.BoundsRect(), eighth.BoundsRect(), eighth);
    const double cellDiff = MeanDifference(cell.Image(), MagickResized(photo, {252, 189}, dir));
    EXPECT_GE(cellDiff, 0);
    EXPECT_LT(cellDiff, 3.0);
}

namespace {

QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString WriteBytes(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// The camera photo re-encoded as a progressive JPEG at half size, the way web exports store photos.
QByteArray ProgressivePhoto()
{
    QImage photo(TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg")));
    if (photo.isNull())
        return QByteArray();
    photo = photo.scaled(photo.size() / 2);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(85);
    return writer.write(photo) ? bytes : QByteArray();
}

} // namespace

TEST(PictureLoading, CutOffOrDamagedJpegIsALoadFailure)
{
    const QByteArray baseline = FileBytes(TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg")));
    ASSERT_GT(baseline.size(), 1000000);
    const QByteArray progressive = ProgressivePhoto();
    // A progressive frame header (SOF2) and no baseline one: really the other kind of JPEG.
    ASSERT_TRUE(progressive.contains(QByteArray("\xFF\xC2", 2)));
    ASSERT_FALSE(progressive.contains(QByteArray("\xFF\xC0", 2)));

    // Forty bytes overwritten in the middle of the picture data.
    QByteArray scrambled = baseline;
    for (qsizetype i = baseline.size() / 2; i < baseline.size() / 2 + 40; ++i)
        scrambled[i] = char(scrambled[i] ^ 0x5A);

    QTemporaryDir dir;
    const struct
    {
        const char *Name;
        QByteArray Bytes;
    } cases[] = {
        {"baseline-30-percent.jpg", baseline.left(baseline.size() * 3 / 10)},
        {"baseline-last-kilobyte-missing.jpg", baseline.left(baseline.size() - 1024)},
        {"progressive-30-percent.jpg", progressive.left(progressive.size() * 3 / 10)},
        {"progressive-last-kilobyte-missing.jpg", progressive.left(progressive.size() - 1024)},
        {"baseline-scrambled.jpg", scrambled},
        {"cut-off.MASK", baseline.left(baseline.size() / 2)}, // mask files are JPEG data too
    };
    // Full size, fitted into a box, and at least a size (decoded at a reduced scale): the same failure.
    const TPictureSizeHint hints[] = {{}, {800, 600, false}, {900, 700, true}};
    for (const auto &c : cases) {
        const QString path = WriteBytes(dir, QLatin1String(c.Name), c.Bytes);
        ASSERT_FALSE(path.isEmpty());
        QString first;
        for (const TPictureSizeHint &hint : hints) {
            TBitmap32 b(5, 5, 0xFFFFFFFF);
            const QString result = LoadPictureToBitmap32(&b, path, hint);
            EXPECT_TRUE(result.startsWith(QStringLiteral("LoadPictureToBitmap32: "))) << c.Name << ": " << result.toStdString();
            EXPECT_TRUE(b.Empty()) << c.Name;
            if (first.isEmpty())
                first = result;
            EXPECT_EQ(result, first) << c.Name << " hint " << hint.Width << (hint.AtLeast ? " at least" : " fit");
        }
    }

    // The whole files still load, and so does one with stray bytes before its end marker, which
    // some cameras write and which costs no picture data.
    QByteArray strayBeforeEnd = baseline;
    ASSERT_TRUE(strayBeforeEnd.endsWith(QByteArray("\xFF\xD9", 2)));
    strayBeforeEnd.insert(strayBeforeEnd.size() - 2, QByteArray("\x00\x00", 2));
    for (const auto &[name, bytes] : {std::pair{"whole-progressive.jpg", progressive},
                                      std::pair{"stray-bytes-before-end.jpg", strayBeforeEnd}}) {
        const QString path = WriteBytes(dir, QLatin1String(name), bytes);
        for (const TPictureSizeHint &hint : hints) {
            TBitmap32 b;
            EXPECT_EQ(LoadPictureToBitmap32(&b, path, hint), QString()) << name;
            EXPECT_FALSE(b.Empty()) << name;
        }
    }
}

namespace {

// A grey JPEG of any claimed size whose data really covers it: every 8 × 8 block is coded as
// "no change, end of block" with the standard tables (6 bits), so even 200 megapixels take only
// a few megabytes. Padding adds application segments, which decoders skip.
QByteArray FlatGreyJpeg(int Width, int Height, int PaddingSegments = 0)
{
    QImage tile(8, 8, QImage::Format_Grayscale8);
    tile.fill(128); // level 128 is a DC coefficient of 0: the first block needs no DC difference
    QByteArray small;
    QBuffer buffer(&small);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "jpeg").write(tile))
        return QByteArray();
    const qsizetype sos = small.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype sof = small.indexOf(QByteArray("\xFF\xC0", 2));
    if (sos < 0 || sof < 0)
        return QByteArray();
    QByteArray jpeg = small.left(sos + 2 + ((uchar(small[sos + 2]) << 8) | uchar(small[sos + 3])));
    jpeg[sof + 5] = char(Height >> 8);
    jpeg[sof + 6] = char(Height & 0xFF);
    jpeg[sof + 7] = char(Width >> 8);
    jpeg[sof + 8] = char(Width & 0xFF);
    QByteArray padding;
    for (int i = 0; i < PaddingSegments; ++i)
        padding += QByteArray("\xFF\xEF\xFF\xFF", 4) + QByteArray(0xFFFF - 2, 'p');
    jpeg.insert(2, padding);
    // 00 (DC: no difference) 1010 (end of block): four blocks in three bytes, ones to pad the end.
    const qint64 blocks = qint64((Width + 7) / 8) * ((Height + 7) / 8);
    QByteArray data(blocks / 4 * 3, Qt::Uninitialized);
    for (qsizetype i = 0; i + 2 < data.size(); i += 3) {
        data[i] = '\x28';
        data[i + 1] = '\xA2';
        data[i + 2] = '\x8A';
    }
    static const char tail[4][3] = {{}, {'\x2B'}, {'\x28', '\xAF'}, {'\x28', '\xA2', '\x8B'}};
    data.append(tail[blocks % 4], blocks % 4);
    return jpeg + data + QByteArray("\xFF\xD9", 2);
}

// PNG chunks carry a CRC-32 of their type and data.
quint32 Crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real small PNG whose header is made to claim Width × Height, with a valid checksum.
QByteArray PngClaiming(int Width, int Height)
{
    QImage tile(8, 8, QImage::Format_RGB32);
    tile.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(tile))
        return QByteArray();
    qToBigEndian<quint32>(quint32(Width), png.data() + 16);
    qToBigEndian<quint32>(quint32(Height), png.data() + 20);
    qToBigEndian<quint32>(Crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

} // namespace

TEST(PictureLoading, ImpossiblePictureSizesAreRefusedBeforeDecoding)
{
    QTemporaryDir dir;
    const QByteArray tiny = FlatGreyJpeg(8, 8);
    ASSERT_FALSE(tiny.isEmpty());
    const auto claiming = [&](int w, int h) {
        QByteArray b = tiny;
        const qsizetype sof = b.indexOf(QByteArray("\xFF\xC0", 2));
        b[sof + 5] = char(h >> 8);
        b[sof + 6] = char(h & 0xFF);
        b[sof + 7] = char(w >> 8);
        b[sof + 8] = char(w & 0xFF);
        return b;
    };
    // 20000 × 15000 is 300 megapixels: past the limit even when the file is big enough to hold it.
    const QByteArray past = FlatGreyJpeg(20000, 15000);
    ASSERT_GT(past.size(), 3000000);
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        const char *Says;
    } cases[] = {
        {"tiny-claims-22000x22000.jpg", claiming(22000, 22000), "22000 x 22000"},
        {"tiny-claims-10000x8000.jpg", claiming(10000, 8000), "10000 x 8000"},
        {"tiny-claims-9000x9000.png", PngClaiming(9000, 9000), "9000 x 9000"},
        {"300-megapixels.jpg", past, "250 megapixels"},
    };
    for (const auto &c : cases) {
        const QString path = WriteBytes(dir, QLatin1String(c.Name), c.Bytes);
        ASSERT_FALSE(path.isEmpty());
        for (const int hint : {-1, 800}) { // a size hint decodes small, but the file stays what it is
            TBitmap32 b(5, 5, 0xFFFFFFFF);
            const QString result = LoadPictureToBitmap32(&b, path, hint, hint);
            EXPECT_TRUE(result.startsWith(QStringLiteral("LoadPictureToBitmap32: "))) << c.Name << ": " << result.toStdString();
            EXPECT_TRUE(result.contains(QLatin1String(c.Says))) << c.Name << ": " << result.toStdString();
            EXPECT_TRUE(b.Empty()) << c.Name;
        }
    }

    // The reduced decode on its own does not take such a header's word for gigabytes either.
    for (const QByteArray &bytes : {past, claiming(60000, 60000)}) {
        const TJpegScaledDecode refused =
            DecodeJpegScaled(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), QSize(800, 600));
        EXPECT_TRUE(refused.Image.isNull());
        EXPECT_TRUE(refused.Failure.contains(QLatin1String("250 megapixels"))) << refused.Failure.toStdString();
    }

    // Flat pictures compressed as far as deflate goes are small but real, interlaced or not.
    for (const char *interlace : {"None", "PNG"}) {
        const QString flat = dir.filePath(QStringLiteral("flat-%1.png").arg(QLatin1String(interlace)));
        const TProgramRun made = RunProgram(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("4000x3000"),
                                                                        QStringLiteral("xc:black"), QStringLiteral("-type"),
                                                                        QStringLiteral("bilevel"), QStringLiteral("-interlace"),
                                                                        QLatin1String(interlace), QStringLiteral("-define"),
                                                                        QStringLiteral("png:compression-level=9"), flat});
        ASSERT_EQ(made.Exit, 0) << made.Err.toStdString();
        ASSERT_LT(QFileInfo(flat).size(), 4000) << interlace; // about 1000 to 1 of its rows
        TBitmap32 b;
        EXPECT_EQ(LoadPictureToBitmap32(&b, flat), QString()) << interlace;
        EXPECT_EQ(b.Width(), 4000) << interlace;
    }

    // A 200-megapixel photo is within the limit: read at a reduced size through the hint.
    const QByteArray big = FlatGreyJpeg(16320, 12240);
    const QString bigPath = WriteBytes(dir, QStringLiteral("200-megapixels.jpg"), big);
    // ImageMagick's policy refuses pictures this wide; file(1) reads the frame header on its own.
    const TProgramRun file = RunProgram(QStringLiteral("file"), {QStringLiteral("-b"), bigPath});
    EXPECT_TRUE(file.Out.contains(QStringLiteral("16320x12240"))) << file.Out.toStdString();
    TBitmap32 b;
    EXPECT_EQ(LoadPictureToBitmap32(&b, bigPath, 800, 600), QString());
    EXPECT_EQ(b.Width(), 800);
    EXPECT_EQ(b.Height(), 600);
    EXPECT_EQ(b.Pixel(400, 300) & 0xFFFFFF, 0x808080u);
}

TEST(PictureLoading, DamagedFilesSayWhyInTheResultAndNothingOnStandardError)
{
    QTemporaryDir dir;
    const QByteArray tiff = FileBytes(TestPaths::Shared(QStringLiteral("misc/tiff_16bit_RGBa.tiff")));
    ASSERT_GT(tiff.size(), 20000);
    const struct
    {
        QString File;
        const char *Reason;
    } cases[] = {
        {TestPaths::Shared(QStringLiteral("pngsuite/xhdn0g08.png")), "IHDR: CRC error"},
        {TestPaths::Shared(QStringLiteral("pngsuite/xdtn0g01.png")), "IEND: out of place"},
        {WriteBytes(dir, QStringLiteral("cut.tiff"), tiff.left(20000)), "directory"},
    };
    for (const auto &c : cases) {
        // Standard error goes to a file of ours for the call, as a script's would.
        std::fflush(stderr);
        std::FILE *capture = std::tmpfile();
        ASSERT_NE(capture, nullptr);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(capture), STDERR_FILENO);
        TBitmap32 b;
        const QString result = LoadPictureToBitmap32(&b, c.File);
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        const long printed = std::ftell(capture);
        std::fclose(capture);
        EXPECT_TRUE(result.startsWith(QStringLiteral("LoadPictureToBitmap32: "))) << result.toStdString();
        EXPECT_TRUE(result.contains(QLatin1String(c.Reason))) << result.toStdString();
        EXPECT_FALSE(result.contains(QStringLiteral("foo:"))) << result.toStdString();
        EXPECT_EQ(printed, 0) << c.File.toStdString();
        EXPECT_TRUE(b.Empty());
    }
}

// Files whose structure the library behind the decoder trusts: headers that claim far more than
// the file holds (the library would set the claimed amount aside before reading) and structures
// that stop it on an assertion. Refused as damaged before the library sees them; likewise sizes
// whose byte counts overflow our own decoders' arithmetic.
TEST(PictureLoading, BrokenStructuresAreRefusedBeforeTheLibrariesReadThem)
{
    QTemporaryDir dir;
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    // DICOM: preamble, mark, the transfer syntax, a 32 x 32 grey picture of 16 bits whose pixel
    // data claims PixelBytes, at most 2048 of them there, and Tail.
    const QByteArray explicitLe = QByteArrayLiteral("1.2.840.10008.1.2.1\0");
    const auto dicom = [&](const QByteArray &Syntax, quint32 PixelBytes, const QByteArray &Tail) {
        QByteArray b(128, '\0');
        b += "DICM";
        b += le16(0x0002) + le16(0x0010) + "UI" + le16(quint16(Syntax.size())) + Syntax;
        b += le16(0x0028) + le16(0x0002) + "US" + le16(2) + le16(1);
        b += le16(0x0028) + le16(0x0004) + "CS" + le16(12) + "MONOCHROME2 ";
        for (const quint16 element : {0x0010, 0x0011})
            b += le16(0x0028) + le16(element) + "US" + le16(2) + le16(32);
        for (const quint16 element : {0x0100, 0x0101})
            b += le16(0x0028) + le16(element) + "US" + le16(2) + le16(16);
        b += le16(0x7FE0) + le16(0x0010) + "OW" + le16(0) + le32(PixelBytes) + QByteArray(qsizetype(std::min<quint32>(PixelBytes, 2048)), '\x40');
        return b + Tail;
    };
    // WMF: a header whose largest record is a billion words, then the end record.
    const QByteArray wmf = le16(1) + le16(9) + le16(0x0300) + le32(12) + le16(0) + le32(0x40000000u) + le16(0) + le32(3) + le16(0);
    // JPEG 2000 codestreams whose size marker cuts a 1000 x 1000 grey picture into square tiles,
    // and end there: OpenJPEG sets up every tile while it reads the header (a million of one
    // pixel; a hundred of 100 pixels, whose tile-parts the 47 bytes cannot hold).
    const auto be16 = [](quint16 v) {
        const quint16 big = qToBigEndian(v);
        return QByteArray(reinterpret_cast<const char *>(&big), 2);
    };
    const auto be32 = [&](quint32 v) { return be16(quint16(v >> 16)) + be16(quint16(v & 0xFFFF)); };
    const auto j2k = [&](quint32 Tile) {
        return be16(0xFF4F) + be16(0xFF51) + be16(41) + be16(0) + be32(1000) + be32(1000) + be32(0) + be32(0) + be32(Tile) + be32(Tile)
               + be32(0) + be32(0) + be16(1) + QByteArray("\x07\x01\x01", 3) + be16(0xFFD9);
    };
    // ANI: an animated cursor of Levels lists, each the only chunk of the one around it (2.4 MB
    // of them took the walk through its chunks two hundred thousand calls deep).
    const auto nestedAni = [&](int Levels) {
        QByteArray b = QByteArray("RIFF") + le32(quint32(4 + 12 * Levels)) + "ACON";
        b.reserve(12 + 12 * qsizetype(Levels));
        for (int level = 0; level < Levels; ++level)
            b += QByteArray("LIST") + le32(quint32(4 + 12 * (Levels - 1 - level))) + "fram";
        return b;
    };
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        const char *Result;
        bool HeaderReadable = false; // the fault lies past the header
    } cases[] = {
        {"pixels-past-end.dcm", dicom(explicitLe, 0x7FFFFFF0u, {}),
         "LoadPictureToBitmap32: the DICOM file is damaged: the value of element (7FE0,0010) runs past the end of the file"},
        // Its data set is compressed as a whole: GDCM would inflate it, however large, before
        // reading an element, and its lengths cannot be checked without that.
        {"deflated.dcm", dicom(QByteArrayLiteral("1.2.840.10008.1.2.1.99"), 2048, {}),
         "LoadPictureToBitmap32: DICOM pictures with a deflated data set are not supported on this system"},
        // Pixel data of half the picture, and the padding the standard allows at the end: GDCM
        // copies the whole picture's bytes from it.
        {"pixels-short.dcm", dicom(explicitLe, 1024, le16(0xFFFC) + le16(0xFFFC) + "OB" + le16(0) + le32(2048) + QByteArray(2048, '\0')),
         "LoadPictureToBitmap32: the DICOM file is damaged: its pixel data is shorter than its picture", true},
        // JPEG-LS: GDCM's codec leaks and stops the program on damaged data, so no JPEG-LS file
        // reaches it.
        {"jpeg-ls.dcm", dicom(QByteArrayLiteral("1.2.840.10008.1.2.4.80\0"), 2048, {}),
         "LoadPictureToBitmap32: DICOM pictures in the compression of transfer syntax 1.2.840.10008.1.2.4.80 are not supported on this system"},
        // A tag without the rest of its element after the last one: GDCM's assertion stops the
        // program.
        {"tag-at-end.dcm", dicom(explicitLe, 2048, le16(0x0F7E) + le16(0x0FAF)),
         "LoadPictureToBitmap32: the DICOM file is damaged: it ends inside a data element"},
        {"one-pixel-tiles.j2k", j2k(1), "LoadPictureToBitmap32: the JPEG 2000 file is damaged: it claims 1000000 tiles"},
        {"tiles-without-parts.j2k", j2k(100), "LoadPictureToBitmap32: the JPEG 2000 file is damaged: it claims 100 tiles in 47 bytes"},
        // A PSD of 2^31 - 1 pixels a side: the bytes its composite needs do not fit in 64 bits.
        {"huge.psd", QByteArray("8BPS") + be16(1) + QByteArray(6, '\0') + be16(3) + be32(0x7FFFFFFF) + be32(0x7FFFFFFF) + be16(16) + be16(3)
                         + be32(0) + be32(0) + be32(0) + be16(0) + QByteArray(8, '\0'),
         "LoadPictureToBitmap32: the PSD file is damaged: it claims a picture of 2147483647 x 2147483647 pixels"},
        {"lists-nested-200000-deep.ani", nestedAni(200000),
         "LoadPictureToBitmap32: the ANI file is damaged: its lists are nested more than 16 deep"},
        {"lists-nested-17-deep.ani", nestedAni(17), "LoadPictureToBitmap32: the ANI file is damaged: its lists are nested more than 16 deep"},
        {"lists-nested-16-deep.ani", nestedAni(16), "LoadPictureToBitmap32: the ANI file is damaged: it has no animation header"},
        {"100001-chunks.ani", QByteArray("RIFF") + le32(4 + 8 * 100001) + "ACON" + QByteArray("JUNK\0\0\0\0", 8).repeated(100001),
         "LoadPictureToBitmap32: the ANI file is damaged: it holds more than 100000 chunks"},
        {"largest-record-past-end.wmf", wmf,
         "LoadPictureToBitmap32: the WMF file is damaged: its header names a record of 2147483648 bytes in a file of 24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = WriteBytes(dir, QLatin1String(c.Name), c.Bytes);
        EXPECT_EQ(UprightPictureFileSize(path).isValid(), c.HeaderReadable);
        TBitmap32 b;
        EXPECT_EQ(LoadPictureToBitmap32(&b, path), QLatin1String(c.Result));
        EXPECT_TRUE(b.Empty());
    }
}

// DICOM PALETTE COLOR: GDCM's own reading of the colour tables stopped the program on an
// assertion (SIGABRT). The stored values go through the tables: values below the first one mapped
// take the first entry, values past the last the last; 16-bit entries are scaled to 8 bits.
TEST(PictureLoading, ADicomPaletteColourPictureHasItsPalettesColours)
{
    QTemporaryDir dir;
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto element = [&](quint16 Element, const char *Vr, const QByteArray &Value) {
        const bool longVr = QByteArray(Vr) == "OW";
        return le16(0x0028) + le16(Element) + Vr + (longVr ? le16(0) + le32(quint32(Value.size())) : le16(quint16(Value.size()))) + Value;
    };
    // A 6 x 1 picture of 8-bit stored values (of Samples each); three entries mapping the values
    // 10, 11 and 12.
    const auto palette = [&](bool WithTables, quint16 Samples = 1) {
        const QByteArray syntax = QByteArrayLiteral("1.2.840.10008.1.2.1\0");
        QByteArray b = QByteArray(128, '\0') + "DICM" + le16(0x0002) + le16(0x0010) + "UI" + le16(quint16(syntax.size())) + syntax;
        b += element(0x0002, "US", le16(Samples)) + element(0x0004, "CS", "PALETTE COLOR ") + element(0x0010, "US", le16(1))
             + element(0x0011, "US", le16(6)) + element(0x0100, "US", le16(8)) + element(0x0101, "US", le16(8))
             + element(0x0102, "US", le16(7)) + element(0x0103, "US", le16(0));
        if (WithTables) {
            const QByteArray descriptor = le16(3) + le16(10) + le16(16);
            for (const quint16 e : {0x1101, 0x1102, 0x1103})
                b += element(e, "US", descriptor);
            b += element(0x1201, "OW", le16(0x0000) + le16(0xFFFF) + le16(0x8080));
            b += element(0x1202, "OW", le16(0xFFFF) + le16(0x0000) + le16(0x8080));
            b += element(0x1203, "OW", le16(0x0000) + le16(0x0000) + le16(0xFFFF));
        }
        const QByteArray pixels = QByteArray("\x05\x0A\x0B\x0C\xFF\x0B", 6).repeated(Samples);
        return b + le16(0x7FE0) + le16(0x0010) + "OB" + le16(0) + le32(quint32(pixels.size())) + pixels;
    };
    const QString path = WriteBytes(dir, QStringLiteral("palette.dcm"), palette(true));
    TBitmap32 b;
    ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
    ASSERT_EQ(QSize(b.Width(), b.Height()), QSize(6, 1));
    const QRgb expected[] = {qRgb(0, 255, 0), qRgb(0, 255, 0), qRgb(255, 0, 0), qRgb(128, 128, 255), qRgb(128, 128, 255), qRgb(255, 0, 0)};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(b.Pixel(x, 0) | 0xFF000000u, expected[x]) << x;

    const QString bare = WriteBytes(dir, QStringLiteral("palette-without-tables.dcm"), palette(false));
    EXPECT_EQ(LoadPictureToBitmap32(&b, bare), QStringLiteral("LoadPictureToBitmap32: the DICOM file is damaged: its colour palette is missing"));
    EXPECT_TRUE(b.Empty());
    const QString threeSamples = WriteBytes(dir, QStringLiteral("palette-of-three-samples.dcm"), palette(true, 3));
    EXPECT_EQ(LoadPictureToBitmap32(&b, threeSamples),
              QStringLiteral("LoadPictureToBitmap32: the DICOM file is damaged: it claims a colour palette for pixels of 3 samples"));
    EXPECT_TRUE(b.Empty());

    // Two of pydicom's test files (explicit and implicit syntax, 256 and 200 entries) against
    // DCMTK's rendering of them.
    for (const char *name : {"pyd_examples_palette.dcm", "pydd_OT-PAL-8-face.dcm"}) {
        SCOPED_TRACE(name);
        const QString file = TestPaths::Shared(QStringLiteral("conformance/files/dicom/") + QLatin1String(name));
        const QString rendered = dir.filePath(QLatin1String(name) + QStringLiteral(".png"));
        const TProgramRun dcmtk = RunProgram(QStringLiteral("dcm2pnm"), {QStringLiteral("--write-png"), file, rendered});
        ASSERT_EQ(dcmtk.Exit, 0) << dcmtk.Err.toStdString();
        TBitmap32 picture;
        ASSERT_EQ(LoadPictureToBitmap32(&picture, file), QString());
        const double difference = MeanDifference(picture.Image(), QImage(rendered));
        EXPECT_GE(difference, 0);
        EXPECT_LT(difference, 0.5) << difference;
    }
}

// A file without an extension that Qt's reader takes for a TGA picture (its footer overlaps its
// header, found by fuzzing): Qt's own TGA reader never finishes reading it; ours refuses it.
// A stereo camera's multi-picture JPEG (.mpo) holds its left and right views one after the
// other; it loads as the first. The colours are ImageMagick's for each view cut out of the file;
// the second view's differ by 20 or more in some channel at every one of these points.
TEST(PictureLoading, AMultiPictureJpegLoadsAsItsFirstPicture)
{
    struct Point
    {
        int X, Y;
        QRgb First;
    };
    const Point points[] = {
        {0, 0, qRgb(31, 13, 9)},        // second view: 55, 38, 57
        {320, 240, qRgb(176, 186, 187)}, // 140, 148, 137
        {100, 400, qRgb(138, 135, 128)}, // 107, 108, 113
        {600, 50, qRgb(86, 81, 87)},     // 46, 55, 50
    };
    const QString file = TestPaths::Shared(QStringLiteral("conformance/files/jpeg/pil_frozenpond.mpo"));
    EXPECT_EQ(UprightPictureFileSize(file), QSize(640, 480));
    TBitmap32 b;
    ASSERT_EQ(LoadPictureToBitmap32(&b, file), QString());
    ASSERT_EQ(b.Width(), 640);
    ASSERT_EQ(b.Height(), 480);
    for (const Point &p : points)
        EXPECT_LE(ColourDistance(QRgb(b.Pixel(p.X, p.Y)), p.First), 6) << p.X << "," << p.Y;
}

TEST(PictureLoading, WhatQtTakesForATgaIsReadByOurDecoder)
{
    QTemporaryDir dir;
    const QString path = WriteBytes(dir, QStringLiteral("hostile"),
                                    QByteArray::fromHex("08010201013f4c452e0000800100e0001074794d0130600054525545564953494f4e2d5846494c452e00"));
    EXPECT_FALSE(UprightPictureFileSize(path).isValid());
    TBitmap32 b;
    EXPECT_EQ(LoadPictureToBitmap32(&b, path), QStringLiteral("LoadPictureToBitmap32: the TGA file is damaged: its colour map has 69-bit entries"));
    EXPECT_TRUE(b.Empty());
}

// An animated cursor whose icon directory and bitmap header disagree on the image's size (the
// directory says 32 x 1, the bitmap 32 x 32): the size read from the header is the size the
// picture loads at.
TEST(PictureLoading, AnAnimatedCursorLoadsAtTheSizeItsHeaderGives)
{
    QTemporaryDir dir;
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const QByteArray pixels(32 * 32 * 4, '\x7F'), mask(32 * 4, '\0');
    const QByteArray bitmap = le32(40) + le32(32) + le32(64) + le16(1) + le16(32) + le32(0) + le32(quint32(pixels.size())) + le32(0)
                              + le32(0) + le32(0) + le32(0) + pixels + mask;
    const QByteArray icon = le16(0) + le16(1) + le16(1) + QByteArray("\x20\x01\x00\x00", 4) + le16(1) + le16(32)
                            + le32(quint32(bitmap.size())) + le32(22) + bitmap;
    const QByteArray header = le32(36) + le32(1) + le32(1) + le32(32) + le32(32) + le32(32) + le32(1) + le32(10) + le32(1);
    const QByteArray frames = QByteArray("fram") + "icon" + le32(quint32(icon.size())) + icon;
    const QByteArray body = QByteArray("ACON") + "anih" + le32(quint32(header.size())) + header + "LIST" + le32(quint32(frames.size())) + frames;
    const QString path = WriteBytes(dir, QStringLiteral("disagreeing.ani"), QByteArray("RIFF") + le32(quint32(body.size())) + body);
    TBitmap32 b;
    ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
    EXPECT_EQ(UprightPictureFileSize(path), QSize(b.Width(), b.Height()));
}

namespace {

// A GIF of a red 12 x 8 frame placed on a page by ImageMagick (Page: "40x8+0+0"), its logical screen
// then set to Width x Height; empty when ImageMagick cannot make it.
QByteArray FrameOnScreenGif(const QTemporaryDir &Dir, const QString &Page, int Width, int Height)
{
    const QString made = Dir.filePath(QStringLiteral("frame-made.gif"));
    if (RunProgram(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("12x8"), QStringLiteral("xc:red"),
                                               QStringLiteral("-page"), Page, made})
            .Exit
        != 0)
        return QByteArray();
    QByteArray gif = FileBytes(made);
    if (gif.size() <= 10)
        return QByteArray();
    gif[6] = char(Width & 0xFF);
    gif[7] = char(Width >> 8);
    gif[8] = char(Height & 0xFF);
    gif[9] = char(Height >> 8);
    return gif;
}

} // namespace

// A GIF whose first frame is smaller than its logical screen (12 x 8 on 16000 x 8): Qt's reader
// tells the frame's size but decodes the screen. It loads at the screen's size, the size read
// from its header, and a fitted copy keeps the screen's proportions.
TEST(PictureLoading, AGifIsTheSizeOfItsScreen)
{
    QTemporaryDir dir;
    const QByteArray gif = FrameOnScreenGif(dir, QStringLiteral("40x8+0+0"), 16000, 8);
    ASSERT_FALSE(gif.isEmpty());
    const QString path = WriteBytes(dir, QStringLiteral("page.gif"), gif);
    const TProgramRun identify = RunProgram(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%W x %H %w x %h"), path});
    ASSERT_EQ(identify.Out.trimmed(), QStringLiteral("16000 x 8 12 x 8"));
    EXPECT_EQ(UprightPictureFileSize(path), QSize(16000, 8));
    TBitmap32 b;
    ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
    EXPECT_EQ(QSize(b.Width(), b.Height()), QSize(16000, 8));
    ASSERT_EQ(LoadPictureToBitmap32(&b, path, 400, 400), QString());
    EXPECT_EQ(QSize(b.Width(), b.Height()), QSize(400, 1));
}

// A side the logical screen leaves at 0 reaches as far as the first frame does (a 12 x 8 frame at
// 5, 5 here). Qt's reader tells other sizes for some of these (the frame's when the other side is
// wide), but decodes these; the size read from the header is the size it loads at.
TEST(PictureLoading, AGifScreenSideOfZeroReachesToTheFirstFrame)
{
    QTemporaryDir dir;
    const struct
    {
        int ScreenWidth, ScreenHeight;
        QSize Loaded;
    } cases[] = {{3000, 0, {3000, 13}}, {0, 3000, {17, 3000}}, {20, 0, {20, 13}}, {0, 0, {17, 13}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ScreenWidth << " x " << c.ScreenHeight);
        const QByteArray gif = FrameOnScreenGif(dir, QStringLiteral("40x30+5+5"), c.ScreenWidth, c.ScreenHeight);
        ASSERT_FALSE(gif.isEmpty());
        const QString path = WriteBytes(dir, QStringLiteral("screen.gif"), gif);
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
        EXPECT_EQ(QSize(b.Width(), b.Height()), c.Loaded);
        EXPECT_EQ(UprightPictureFileSize(path), c.Loaded);
    }
}

// A logical screen far larger than the picture the file holds (a 12 x 8 frame on a 32780 x 4096
// screen, found by fuzzing: Qt's reader would paint a canvas of a gigabyte) is refused; a large
// screen that its frame fills loads.
TEST(PictureLoading, AGifScreenFarLargerThanItsPictureIsRefused)
{
    QTemporaryDir dir;
    const QByteArray gif = FrameOnScreenGif(dir, QStringLiteral("40x8+0+0"), 32780, 4096);
    ASSERT_FALSE(gif.isEmpty());
    const QString hostile = WriteBytes(dir, QStringLiteral("hostile.gif"), gif);
    TBitmap32 b;
    EXPECT_EQ(LoadPictureToBitmap32(&b, hostile),
              QStringLiteral("LoadPictureToBitmap32: the GIF's screen of 32780 x 4096 pixels is far larger than the picture its %1 bytes hold")
                  .arg(gif.size()));
    EXPECT_TRUE(b.Empty());

    const QString full = dir.filePath(QStringLiteral("full.gif"));
    ASSERT_EQ(RunProgram(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("2100x2000"), QStringLiteral("gradient:"), full}).Exit, 0);
    ASSERT_EQ(LoadPictureToBitmap32(&b, full), QString());
    EXPECT_EQ(QSize(b.Width(), b.Height()), QSize(2100, 2000));
}

// A JPEG 2000 codestream whose every component, the first too, is sampled at every other grid
// point (OpenJPEG's compressor with -s 2,2): the picture has the grid's size, which its header
// gives, not its components'.
TEST(PictureLoading, AJpeg2000PictureHasItsGridsSizeWhateverItsSampling)
{
    QTemporaryDir dir;
    const QString grey = dir.filePath(QStringLiteral("grey.pgm")), path = dir.filePath(QStringLiteral("sampled.j2k"));
    ASSERT_EQ(RunProgram(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("gradient:"), grey}).Exit, 0);
    const TProgramRun made = RunProgram(QStringLiteral("opj_compress"), {QStringLiteral("-i"), grey, QStringLiteral("-o"), path,
                                                                         QStringLiteral("-s"), QStringLiteral("2,2")});
    ASSERT_EQ(made.Exit, 0) << made.Err.toStdString();
    const TProgramRun dump = RunProgram(QStringLiteral("opj_dump"), {QStringLiteral("-i"), path});
    ASSERT_TRUE(dump.Out.contains(QStringLiteral("x1=95, y1=63"))) << dump.Out.toStdString();
    ASSERT_TRUE(dump.Out.contains(QStringLiteral("dx=2, dy=2"))) << dump.Out.toStdString();
    EXPECT_EQ(UprightPictureFileSize(path), QSize(95, 63));
    TBitmap32 b;
    ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
    EXPECT_EQ(QSize(b.Width(), b.Height()), QSize(95, 63));
}

// Pictures whose decode needs more memory than the process may have (an address-space limit of
// 1 or 1.5 GB, as a small machine or a cautious script sets): the export command says so in one line
// and ends with the status of a picture that cannot be loaded, where an allocation failure used
// to end it with SIGABRT. The files are small; what they claim is not.
TEST(PictureLoading, APictureLargerThanTheMemoryLeftIsRefusedWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set under it";
#endif
    QTemporaryDir dir;
    const auto be16 = [](quint16 v) {
        const quint16 big = qToBigEndian(v);
        return QByteArray(reinterpret_cast<const char *>(&big), 2);
    };
    const auto be32 = [&](quint32 v) { return be16(quint16(v >> 16)) + be16(quint16(v & 0xFFFF)); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    // PSD: 20000 x 12000 CMYK at 16 bits, PackBits rows of white (312 runs of 128 bytes and one
    // of 64 make a row's 40,000 bytes): 30 MB that decode to 1.9 GB of channels and 0.96 GB of picture.
    const int psdRows = 4 * 12000;
    const QByteArray psdRow = QByteArray("\x81\xFF", 2).repeated(312) + QByteArray("\xC1\xFF", 2);
    const QByteArray psd = QByteArray("8BPS") + be16(1) + QByteArray(6, '\0') + be16(4) + be32(12000) + be32(20000) + be16(16) + be16(4)
                           + be32(0) + be32(0) + be32(0) + be16(1) + be16(quint16(psdRow.size())).repeated(psdRows) + psdRow.repeated(psdRows);
    // PCX: 16000 x 15600 in four 8-bit planes, runs of 63 bytes: 32 MB that decode to 1 GB of
    // picture, which a 1 GB limit cannot hold.
    const qint64 pcxBytes = 4LL * 16000 * 15600;
    QByteArray pcx(128, '\0');
    pcx[0] = 0x0A;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    pcx.replace(8, 4, le16(15999) + le16(15599));
    pcx[65] = 4;
    pcx.replace(66, 2, le16(16000));
    pcx += QByteArray("\xFF\x80", 2).repeated(pcxBytes / 63) + char(0xC0 | (pcxBytes % 63)) + '\x80';
    // DICOM: 8000 x 8000 grey pixels stored as they are, 64 MB that decode to 256 MB of picture;
    // under 448 MB that is more than the picture may take, under 200 MB the file itself leaves
    // no room to be read in.
    const auto le32 = [&](quint32 v) { return le16(quint16(v & 0xFFFF)) + le16(quint16(v >> 16)); };
    const auto dicomElement = [&](quint16 Group, quint16 Number, const char *Vr, const QByteArray &Value) {
        if (qstrcmp(Vr, "OB") == 0)
            return le16(Group) + le16(Number) + Vr + QByteArray(2, '\0') + le32(quint32(Value.size())) + Value;
        return le16(Group) + le16(Number) + Vr + le16(quint16(Value.size())) + Value;
    };
    const QByteArray dicomMeta = dicomElement(2, 0x10, "UI", QByteArray("1.2.840.10008.1.2.1\0", 20));
    const QByteArray dicom = QByteArray(128, '\0') + "DICM" + dicomElement(2, 0, "UL", le32(quint32(dicomMeta.size()))) + dicomMeta
                             + dicomElement(0x28, 0x02, "US", le16(1)) + dicomElement(0x28, 0x04, "CS", "MONOCHROME2 ")
                             + dicomElement(0x28, 0x10, "US", le16(8000)) + dicomElement(0x28, 0x11, "US", le16(8000))
                             + dicomElement(0x28, 0x100, "US", le16(8)) + dicomElement(0x28, 0x101, "US", le16(8))
                             + dicomElement(0x28, 0x102, "US", le16(7)) + dicomElement(0x28, 0x103, "US", le16(0))
                             + dicomElement(0x7FE0, 0x10, "OB", QByteArray(8000 * 8000, '\x40'));
    const struct
    {
        const char *Name;
        const QByteArray &Bytes;
        int LimitKb;
    } cases[] = {{"cmyk16.psd", psd, 1536 * 1024}, {"rgba.pcx", pcx, 1024 * 1024}, {"grey8.dcm", dicom, 448 * 1024},
                 {"grey8.dcm", dicom, 200 * 1024}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = WriteBytes(dir, QLatin1String(c.Name), c.Bytes);
        ASSERT_FALSE(path.isEmpty());
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        const TProgramRun run = RunProgram(QStringLiteral("/bin/sh"),
                                           {QStringLiteral("-c"), QStringLiteral("ulimit -v %1; exec \"$0\" \"$@\"").arg(c.LimitKb),
                                            TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"), path, QStringLiteral("-o"), pdf});
        EXPECT_EQ(run.Exit, 3) << run.Err.toStdString();
        EXPECT_EQ(run.Err, QStringLiteral("orvoprint-export: Cannot load the picture \"%1\": not enough memory for the picture\n").arg(path));
        EXPECT_FALSE(QFileInfo::exists(pdf));
    }
}
