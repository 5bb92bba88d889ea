#include "imaging/OrvoImageUtils.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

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

TEST(PictureLoading, MetafilesGiveAClearMessage)
{
    QTemporaryDir dir;
    const QString wmf = dir.filePath(QStringLiteral("drawing.WMF"));
    QFile f(wmf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xD7\xCD\xC6\x9A");
    f.close();
    TBitmap32 b;
    const QString result = LoadPictureToBitmap32(&b, wmf);
    EXPECT_TRUE(result.startsWith(QStringLiteral("LoadPictureToBitmap32: "))) << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("metafile"))) << result.toStdString();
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
    for (const auto &c : cases) {
        const QString path = WriteBytes(dir, QLatin1String(c.Name), c.Bytes);
        ASSERT_FALSE(path.isEmpty());
        TBitmap32 b(5, 5, 0xFFFFFFFF);
        const QString result = LoadPictureToBitmap32(&b, path);
        EXPECT_TRUE(result.startsWith(QStringLiteral("LoadPictureToBitmap32: "))) << c.Name << ": " << result.toStdString();
        EXPECT_TRUE(b.Empty()) << c.Name;
    }

    // The whole files still load, and so does one with stray bytes before its end marker, which
    // some cameras write and which costs no picture data.
    QByteArray strayBeforeEnd = baseline;
    ASSERT_TRUE(strayBeforeEnd.endsWith(QByteArray("\xFF\xD9", 2)));
    strayBeforeEnd.insert(strayBeforeEnd.size() - 2, QByteArray("\x00\x00", 2));
    for (const auto &[name, bytes] : {std::pair{"whole-progressive.jpg", progressive},
                                      std::pair{"stray-bytes-before-end.jpg", strayBeforeEnd}}) {
        TBitmap32 b;
        const QString path = WriteBytes(dir, QLatin1String(name), bytes);
        EXPECT_EQ(LoadPictureToBitmap32(&b, path), QString()) << name;
        EXPECT_FALSE(b.Empty()) << name;
    }
}
