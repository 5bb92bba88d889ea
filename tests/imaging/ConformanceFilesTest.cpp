// Test pictures that other projects ship (tests/data/conformance, see its SOURCES.md), each a
// variant our loading once got wrong: loaded and compared with another reader's decode of the
// same file, or refused with a message that names the kind of reason.
#include "imaging/ColorProfile.h"
#include "imaging/OrvoImageUtils.h"
#include "TestHelpers.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

namespace {

QString Data(const QString &Name)
{
    return TestPaths::Project(QStringLiteral("conformance/") + Name);
}

struct TDifference
{
    double Rmse = -1; // over the colour channels, 0..1; -1 when the sizes differ
    double FarOff = 1; // the share of pixels with a channel more than 48 levels off
};

TDifference Compare(const QImage &A, const QImage &B)
{
    TDifference d;
    if (A.isNull() || A.size() != B.size())
        return d;
    const QImage x = OverWhite(A), y = OverWhite(B);
    double squares = 0;
    qint64 far = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            int worst = 0;
            for (const int diff : {qRed(p[col]) - qRed(q[col]), qGreen(p[col]) - qGreen(q[col]), qBlue(p[col]) - qBlue(q[col])}) {
                squares += double(diff) * diff;
                worst = std::max(worst, std::abs(diff));
            }
            far += worst > 48;
        }
    }
    const double n = double(x.width()) * x.height();
    d.Rmse = std::sqrt(squares / (3 * n)) / 255;
    d.FarOff = double(far) / n;
    return d;
}

} // namespace

// Each file loads at its size and looks as the other reader decodes it (with the tolerances
// the set gives: lossy references, other rounding; a smaller reference is scaled up). A picture
// with a colour profile is compared after its conversion to sRGB, as a print makes it. Without
// a stored reference, ImageMagick decodes the file here.
TEST(ConformanceFiles, VariantsOnceMisreadLookAsAnotherReaderDecodesThem)
{
    const struct
    {
        const char *File;
        const char *Reference; // nullptr: ImageMagick's decode, over white
        QSize Size;
        double Rmse;
        double FarOff;
    } rows[] = {
        // EXIF orientation in a WebP's EXIF chunk: mirrored, half turn, flipped, quarter turns.
        {"pil_hopper_orientation_2.webp", "pil_hopper_orientation_2.webp.ref.png", {128, 128}, 0.04, 0.02},
        {"pil_hopper_orientation_3.webp", "pil_hopper_orientation_3.webp.ref.png", {128, 128}, 0.04, 0.02},
        {"pil_hopper_orientation_4.webp", "pil_hopper_orientation_4.webp.ref.png", {128, 128}, 0.04, 0.02},
        {"pil_hopper_orientation_6.webp", "pil_hopper_orientation_6.webp.ref.png", {128, 128}, 0.04, 0.02},
        {"pil_hopper_orientation_8.webp", "pil_hopper_orientation_8.webp.ref.png", {128, 128}, 0.04, 0.02},
        // 16-bit RGB with a transparent colour key, on black and on grey background chunks. (The
        // set's reference applies their gamma chunk, which no PNG is drawn with here.)
        {"pngs_tbbn2c16.png", nullptr, {32, 32}, 0.01, 0.0},
        {"pngs_tbgn2c16.png", nullptr, {32, 32}, 0.01, 0.0},
        // TIFF: 16-bit RGB in separate planes; 16-bit RGB in one tile larger than the picture;
        // 12-bit grey; 32-bit integer RGB; CIE L*a*b* white and red.
        {"pil_tiff_strip_planar_16bit_RGB.tiff", "pil_tiff_strip_planar_16bit_RGB.tiff.ref.png", {100, 40}, 0.02, 0.005},
        {"pil_tiff_16bit_RGB.tiff", "pil_tiff_16bit_RGB.tiff.ref.png", {100, 40}, 0.02, 0.005},
        {"pil_12bit.cropped.tif", "pil_12bit.cropped.tif.ref.png", {100, 100}, 0.02, 0.005},
        {"pil_hopper_unknown_pixel_mode.tif", "pil_hopper_unknown_pixel_mode.tif.ref.png", {128, 128}, 0.02, 0.005},
        {"pil_lab.tif", "pil_lab.tif.ref.png", {10, 10}, 0.02, 0.005},
        {"pil_lab-red.tif", "pil_lab-red.tif.ref.png", {10, 10}, 0.02, 0.005},
        // OS/2 BMP with a palette shorter than its 256 entries.
        {"pil_bmp-q-pal8os2sp.bmp", "pil_bmp-q-pal8os2sp.bmp.ref.png", {127, 64}, 0.02, 0.005},
        // A cursor one pixel wide with its mask.
        {"pil_mask_1.cur", "pil_mask_1.cur.ref.png", {1, 4}, 0.02, 0.005},
        // DICOM colour stored 4:2:2 as it is, and 1-bit masks (3 frames, not on byte boundaries).
        {"pyd_SC_ybr_full_422_uncompressed.dcm", "pyd_SC_ybr_full_422_uncompressed.dcm.ref.png", {100, 100}, 0.04, 0.02},
        {"pyd_liver_1frame.dcm", "pyd_liver_1frame.dcm.ref.jpg", {512, 512}, 0.04, 0.02},
        {"pydd_liver_nonbyte_aligned.dcm", "pydd_liver_nonbyte_aligned.dcm.ref.jpg", {510, 510}, 0.04, 0.02},
        // A JPEG with a 400 KB colour profile of lookup tables, in 7 segments.
        {"pil_icc_profile_big.jpg", "pil_icc_profile_big.jpg.ref.jpg", {425, 250}, 0.02, 0.005},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.File);
        const QString path = Data(QLatin1String(row.File));
        QString reference = row.Reference ? Data(QLatin1String(row.Reference)) : dir.filePath(QLatin1String(row.File) + QStringLiteral(".png"));
        if (!row.Reference) {
            const TProgramRun run = RunProgram(QStringLiteral("convert"), {path, QStringLiteral("-background"), QStringLiteral("white"),
                                                                           QStringLiteral("-flatten"), reference});
            ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        }
        QImage expected(reference);
        ASSERT_FALSE(expected.isNull());
        if (expected.size() != row.Size)
            expected = expected.scaled(row.Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_EQ(UprightPictureFileSize(path), row.Size);
        TBitmap32 picture;
        const QString loaded = LoadPictureToBitmap32(&picture, path);
        ASSERT_EQ(loaded, QString());
        ConvertToSrgb(picture, ReadPictureProfile(path));
        const TDifference d = Compare(picture.Image(), expected);
        EXPECT_GE(d.Rmse, 0) << "loaded " << picture.Width() << " x " << picture.Height();
        EXPECT_LE(d.Rmse, row.Rmse);
        EXPECT_LE(d.FarOff, row.FarOff);
    }
}

// What cannot be loaded says why in one short line: damaged files are damaged in our words
// (not the reader's "Unable to read image data"), a variant refused by design is not supported,
// and a TIFF that makes libtiff warn thousands of times does not pour that into the message.
TEST(ConformanceFiles, RefusalsNameTheirReasonInOneShortLine)
{
    const QString prefix = QStringLiteral("LoadPictureToBitmap32: ");
    const struct
    {
        const char *File;
        QString Start; // what the message begins with
    } rows[] = {
        {"pil_broken.png", prefix + QStringLiteral("the PNG file is damaged: ")},
        {"pngs_xcsn0g01.png", prefix + QStringLiteral("the PNG file is damaged: ")}, // a chunk's CRC is wrong
        {"pil_bmp-b-badwidth.bmp", prefix + QStringLiteral("the BMP file is damaged: ")},
        {"pil_zero_width.gif", prefix + QStringLiteral("the GIF file is damaged: ")},
        {"pil_tiff_overflow_rows_per_strip.tif", prefix + QStringLiteral("the TIFF file is damaged: ")},
        {"pil_crash-2020-10-test.tif", prefix + QStringLiteral("the TIFF file is damaged: ")},
        {"pil_16_bit_binary_pgm.tiff",
         prefix + QStringLiteral("TIFF pictures of 32-bit signed samples are not supported on this system")},
        {"pydd_JLSL_RGB_ILV0.dcm", // JPEG-LS, in a file without the preamble before its meta group
         prefix + QStringLiteral("DICOM pictures in the compression of transfer syntax 1.2.840.10008.1.2.4.80 are not supported on this system")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.File);
        TBitmap32 b;
        const QString said = LoadPictureToBitmap32(&b, Data(QLatin1String(row.File)));
        EXPECT_TRUE(said.startsWith(row.Start)) << said.toStdString();
        EXPECT_FALSE(said.contains(QLatin1Char('\n')));
        EXPECT_LT(said.size(), 400) << said.left(400).toStdString();
        EXPECT_TRUE(b.Empty());
    }
    // A web page in XHTML, which Qt's SVG reader takes up and fails on, is no picture at all,
    // whatever its name.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"page.png", "page.svg", "page.html"}) {
        SCOPED_TRACE(name);
        QFile page(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>x</title>"
                   "</head><body><p>Not a picture</p></body></html>\n");
        page.close();
        TBitmap32 b;
        EXPECT_EQ(LoadPictureToBitmap32(&b, page.fileName()), QStringLiteral("Invalid image format"));
    }
    // An image sequence alone, as phones write bursts and animations: the brands of one, a
    // movie box with its header, no still image.
    const QString sequence = dir.filePath(QStringLiteral("burst.heic"));
    QFile file(sequence);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes = QByteArray::fromHex("00000018" "66747970" "6d736631" "00000000" "6d736631" "68657663");
    QByteArray header = QByteArray::fromHex("6d766864" "00000000") + QByteArray(96, '\0'); // 'mvhd', version 0
    QByteArray movie = QByteArray::fromHex("6d6f6f76");
    const auto sized = [](const QByteArray &Body) {
        QByteArray box(4, '\0');
        qToBigEndian<quint32>(quint32(Body.size() + 4), box.data());
        return box + Body;
    };
    bytes += sized(movie + sized(header));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    TBitmap32 b;
    EXPECT_EQ(LoadPictureToBitmap32(&b, sequence),
              prefix + QStringLiteral("HEIC pictures that hold only an image sequence are not supported on this system"));

    // A picture made by a derivation libheif has no code for (a tone-mapped one, "tmap"): the
    // primary item of an AVIF of Pillow's made one.
    QFile avif(TestPaths::Shared(QStringLiteral("conformance/files/heif/pil_avif-hopper.avif")));
    ASSERT_TRUE(avif.open(QIODevice::ReadOnly));
    QByteArray derived = avif.readAll();
    int retyped = 0;
    for (qsizetype at = derived.indexOf("infe"); at >= 0; at = derived.indexOf("infe", at + 4))
        if (derived.mid(at + 12, 4) == "av01") {
            derived.replace(at + 12, 4, "tmap");
            ++retyped;
        }
    ASSERT_EQ(retyped, 1);
    const QString tmap = dir.filePath(QStringLiteral("tone-mapped.avif"));
    QFile out(tmap);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(derived), derived.size());
    out.close();
    EXPECT_EQ(LoadPictureToBitmap32(&b, tmap),
              prefix + QStringLiteral("AVIF pictures made by a derivation (\"tmap\") that libheif cannot make are not supported on this system"));
}

// A PNG's eXIf chunk turns it upright as a JPEG's EXIF does: the camera photos of every
// orientation, converted to PNG by ImageMagick (which keeps the pixels as stored) and tagged by
// exiftool, come out as the upright one, and their size is told upright before they are read.
TEST(ConformanceFiles, PngExifOrientationTurnsThePictureUpright)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto made = [&](int Orientation) {
        const QString png = dir.filePath(QStringLiteral("landscape-%1.png").arg(Orientation));
        const QString jpeg = TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_%1.jpg").arg(Orientation));
        const TProgramRun convert = RunProgram(QStringLiteral("convert"), {jpeg, QStringLiteral("-strip"), QStringLiteral("-resize"),
                                                                           QStringLiteral("25%"), png});
        const TProgramRun tag = RunProgram(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                                        QStringLiteral("-n"), QStringLiteral("-Orientation=%1").arg(Orientation), png});
        return convert.Exit == 0 && tag.Exit == 0 ? png : QString();
    };
    const QString upright = made(1);
    ASSERT_FALSE(upright.isEmpty());
    TBitmap32 reference;
    ASSERT_EQ(LoadPictureToBitmap32(&reference, upright), QString());
    ASSERT_EQ(QSize(reference.Width(), reference.Height()), QSize(450, 300));
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const QString png = made(n);
        ASSERT_FALSE(png.isEmpty());
        EXPECT_EQ(UprightPictureFileSize(png), QSize(450, 300));
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, png), QString());
        ASSERT_EQ(QSize(b.Width(), b.Height()), QSize(450, 300));
        // The photos differ only in the digit in the middle: the ring of outer blocks must match.
        constexpr int blocks = 6;
        const QImage got = b.Image(), want = reference.Image();
        for (int by = 0; by < blocks; ++by)
            for (int bx = 0; bx < blocks; ++bx) {
                if (bx > 0 && bx < blocks - 1 && by > 0 && by < blocks - 1)
                    continue;
                const QRect block(450 * bx / blocks, 300 * by / blocks, 450 / blocks, 300 / blocks);
                const TDifference d = Compare(got.copy(block), want.copy(block));
                EXPECT_LT(d.Rmse, 0.08) << "block " << bx << "," << by;
            }
        // Wished smaller, the turn is applied before the fit as well.
        TBitmap32 small;
        ASSERT_EQ(LoadPictureToBitmap32(&small, png, 90, 90), QString());
        EXPECT_EQ(QSize(small.Width(), small.Height()), QSize(90, 60));
    }
}

// BMP variants of the BMP suite, made here alike (5 x 3 pixels) and read by ImageMagick for the
// reference: 32-bit bit fields of 11, 11 and 10 bits (Qt's reader draws them black), and an
// OS/2 version 2 header cut to its first 16 bytes (Qt's reader refuses it).
TEST(ConformanceFiles, BmpVariantsLookAsImageMagickReadsThem)
{
    constexpr int W = 5, H = 3;
    const auto le16 = [](QByteArray &B, quint16 V) { B.append(char(V & 0xFF)).append(char(V >> 8)); };
    const auto le32 = [&](QByteArray &B, quint32 V) { le16(B, quint16(V & 0xFFFF)); le16(B, quint16(V >> 16)); };
    const auto file = [&](const QByteArray &Header, const QByteArray &Extra, const QByteArray &Pixels) {
        QByteArray b("BM");
        const quint32 offset = quint32(14 + Header.size() + Extra.size());
        le32(b, offset + quint32(Pixels.size()));
        le32(b, 0);
        le32(b, offset);
        return b + Header + Extra + Pixels;
    };
    // 11-11-10: rows bottom-up, each channel a ramp of its own.
    QByteArray wide, header, masks;
    for (int y = H - 1; y >= 0; --y)
        for (int x = 0; x < W; ++x)
            le32(wide, (quint32(x * 400 % 2048) << 21) | (quint32(y * 700 % 2048) << 10) | quint32((x + y) * 150 % 1024));
    for (const quint32 v : {40u, quint32(W), quint32(H)})
        le32(header, v);
    le16(header, 1);
    le16(header, 32);
    for (const quint32 v : {3u, quint32(wide.size()), 2835u, 2835u, 0u, 0u})
        le32(header, v);
    for (const quint32 v : {0xFFE00000u, 0x001FFC00u, 0x000003FFu})
        le32(masks, v);
    // OS/2 version 2, 16-byte header: 8 bits a pixel through a palette of 256 BGR0 entries.
    QByteArray shortHeader, palette, indexed;
    for (const quint32 v : {16u, quint32(W), quint32(H)})
        le32(shortHeader, v);
    le16(shortHeader, 1);
    le16(shortHeader, 8);
    for (int i = 0; i < 256; ++i)
        palette.append(char(i * 10 % 256)).append(char(i * 40 % 256)).append(char(i * 70 % 256)).append('\0');
    for (int y = H - 1; y >= 0; --y) {
        for (int x = 0; x < W; ++x)
            indexed.append(char((x * 3 + y * 7) % 256));
        indexed.append(QByteArray(8 - W, '\0')); // rows padded to 4 bytes
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char *Name;
        QByteArray Bytes;
    } rows[] = {
        {"bitfields-11-11-10.bmp", file(header, masks, wide)},
        {"os2-v2-16-byte-header.bmp", file(shortHeader, palette, indexed)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const QString path = dir.filePath(QLatin1String(row.Name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(row.Bytes), row.Bytes.size());
        f.close();
        const QString png = path + QStringLiteral(".png");
        const TProgramRun run = RunProgram(QStringLiteral("convert"), {path, png});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const QImage reference(png);
        ASSERT_EQ(reference.size(), QSize(W, H));
        TBitmap32 b;
        ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
        const TDifference d = Compare(b.Image(), reference);
        EXPECT_GE(d.Rmse, 0);
        EXPECT_LE(d.Rmse, 1.0 / 255);
        EXPECT_EQ(d.FarOff, 0);
    }
}

// A placeable WMF whose window does not start where its frame does (Pillow's drawing.wmf, a
// filled circle): drawn whole at its frame's size (1369 units at 1200 an inch, at 96 dpi) where
// libwmf's own wmf2svg, drawn by librsvg, draws it, not blank. Only where the drawing covers is
// compared: that SVG fills at half opacity, which the metafile does not ask for.
TEST(ConformanceFiles, AMetafileWhoseWindowIsNotAtItsFrameIsDrawnWhole)
{
    const QString path = Data(QStringLiteral("pil_drawing.wmf"));
    TBitmap32 b;
    ASSERT_EQ(LoadPictureToBitmap32(&b, path), QString());
    ASSERT_EQ(QSize(b.Width(), b.Height()), QSize(109, 109));
    const QImage drawn = OverWhite(b.Image());
    const QImage reference = OverWhite(QImage(Data(QStringLiteral("pil_drawing.wmf.ref.jpg"))).scaled(109, 109, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    int covered = 0, disagree = 0;
    for (int y = 0; y < 109; ++y)
        for (int x = 0; x < 109; ++x) {
            const bool ours = qGreen(drawn.pixel(x, y)) < 200, theirs = qGreen(reference.pixel(x, y)) < 200;
            covered += theirs;
            disagree += ours != theirs;
        }
    EXPECT_GT(covered, 109 * 109 / 2); // the circle fills its frame
    EXPECT_LT(disagree, 109 * 109 / 50) << disagree << " pixels";
}
