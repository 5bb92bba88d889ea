// One picture file as a load sees it: opened once for its size, profile and pixels, stopped
// on request mid-decode, held to a memory budget, and decoded on two threads at once.
#include "imaging/OrvoImageUtils.h"
#include "imaging/PictureFile.h"
#include "OpenCounter.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

QByteArray Be16(quint16 v)
{
    const quint16 big = qToBigEndian(v);
    return QByteArray(reinterpret_cast<const char *>(&big), 2);
}

QByteArray Be32(quint32 v)
{
    return Be16(quint16(v >> 16)) + Be16(quint16(v & 0xFFFF));
}

// An uncompressed 8-bit RGB PSD whose pixel (x, y) is (x, y, x + y) modulo 256.
QByteArray RgbPsd(int Width, int Height)
{
    QByteArray psd = QByteArray("8BPS") + Be16(1) + QByteArray(6, '\0') + Be16(3) + Be32(quint32(Height)) + Be32(quint32(Width))
                     + Be16(8) + Be16(3) + Be32(0) + Be32(0) + Be32(0) + Be16(0);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                psd += char((c == 0 ? x : c == 1 ? y : x + y) & 0xFF);
    return psd;
}

QByteArray Le16(quint16 v)
{
    const quint16 little = qToLittleEndian(v);
    return QByteArray(reinterpret_cast<const char *>(&little), 2);
}

QByteArray Le32(quint32 v)
{
    return Le16(quint16(v & 0xFFFF)) + Le16(quint16(v >> 16));
}

// The same picture as a raw (not run-length coded) PCX of three 8-bit planes.
QByteArray RgbPcx(int Width, int Height)
{
    QByteArray pcx(128, '\0');
    pcx[0] = 0x0A;
    pcx[1] = 5;
    pcx[3] = 8;
    pcx.replace(8, 4, Le16(quint16(Width - 1)) + Le16(quint16(Height - 1)));
    pcx[65] = 3;
    pcx.replace(66, 2, Le16(quint16(Width)));
    for (int y = 0; y < Height; ++y)
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < Width; ++x)
                pcx += char((c == 0 ? x : c == 1 ? y : x + y) & 0xFF);
    return pcx;
}

// An uncompressed DICOM file (explicit VR little endian, no window) of the given description
// and pixel data.
QByteArray Dicom(int Width, int Height, quint16 Samples, const QByteArray &Photometric, quint16 Bits, const QByteArray &Pixels);

// An uncompressed 8-bit grey DICOM file whose pixel (x, y) is x + y modulo 256; the frame's
// range, 0 to 255, maps each value to itself.
QByteArray GreyDicom(int Width, int Height)
{
    QByteArray pixels;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            pixels += char((x + y) & 0xFF);
    return Dicom(Width, Height, 1, "MONOCHROME2 ", 8, pixels);
}

QByteArray Dicom(int Width, int Height, quint16 Samples, const QByteArray &Photometric, quint16 Bits, const QByteArray &Pixels)
{
    const auto element = [](quint16 Group, quint16 Number, const char *Vr, const QByteArray &Value) {
        if (qstrcmp(Vr, "OB") == 0)
            return Le16(Group) + Le16(Number) + Vr + QByteArray(2, '\0') + Le32(quint32(Value.size())) + Value;
        return Le16(Group) + Le16(Number) + Vr + Le16(quint16(Value.size())) + Value;
    };
    const QByteArray syntax("1.2.840.10008.1.2.1\0", 20);
    const QByteArray meta = element(2, 0x10, "UI", syntax);
    return QByteArray(128, '\0') + "DICM" + element(2, 0, "UL", Le32(quint32(meta.size()))) + meta
           + element(0x28, 0x02, "US", Le16(Samples)) + element(0x28, 0x04, "CS", Photometric)
           + (Samples > 1 ? element(0x28, 0x06, "US", Le16(0)) : QByteArray())
           + element(0x28, 0x10, "US", Le16(quint16(Height))) + element(0x28, 0x11, "US", Le16(quint16(Width)))
           + element(0x28, 0x100, "US", Le16(Bits)) + element(0x28, 0x101, "US", Le16(Bits))
           + element(0x28, 0x102, "US", Le16(quint16(Bits - 1))) + element(0x28, 0x103, "US", Le16(0))
           + element(0x7FE0, 0x10, "OB", Pixels);
}

QString Write(const QTemporaryDir &Dir, const QString &Name, const QByteArray &Bytes)
{
    const QString path = Dir.filePath(Name);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size() ? path : QString();
}

} // namespace

// Size, colour profile and pixels of one load come from a single open of the file, whichever
// reader its kind goes to; LoadPictureToBitmap32 alone opens it once too.
TEST(PictureFile, OneLoadOpensTheFileOnce)
{
    QTemporaryDir dir;
    const QString psd = Write(dir, QStringLiteral("gradient.psd"), RgbPsd(64, 48));
    ASSERT_FALSE(psd.isEmpty());
    const struct
    {
        QString Path;
        QSize Size;
    } rows[] = {
        {TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg")), QSize()},
        {TestPaths::Shared(QStringLiteral("pngsuite/basn6a08.png")), QSize(32, 32)},
        {TestPaths::Shared(QStringLiteral("misc/hopper.gif")), QSize(128, 128)},
        {TestPaths::Shared(QStringLiteral("misc/pil136.tiff")), QSize()},
        {TestPaths::Shared(QStringLiteral("misc/hopper_orientation_6.webp")), QSize()},
        {psd, QSize(64, 48)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Path.toStdString());
        {
            TOpenCounter counter(row.Path);
            TPictureFile file(row.Path);
            const QSize size = file.UprightSize();
            ASSERT_TRUE(size.isValid());
            if (row.Size.isValid()) {
                EXPECT_EQ(size, row.Size);
            }
            file.Profile();
            TBitmap32 bitmap;
            TDecodeContext context;
            const TLoadError error = LoadPicture(&bitmap, row.Path, TPictureSizeHint{size.width() / 2, size.height() / 2, true}, context, &file);
            EXPECT_FALSE(error.Failed()) << LoadErrorText(error).toStdString();
            EXPECT_GE(bitmap.Width(), size.width() / 2);
            EXPECT_EQ(counter.Opens(), 1);
        }
        TOpenCounter counter(row.Path);
        TBitmap32 bitmap;
        EXPECT_EQ(LoadPictureToBitmap32(&bitmap, row.Path), QString());
        EXPECT_EQ(counter.Opens(), 1);
    }
}

// A stop asked for while the picture is decoded ends the decode at the next band of rows, with
// no picture; a budget smaller than the picture refuses it before anything is decoded. Each of
// our decoders that reads large pictures is held to it.
TEST(PictureFile, ADecodeStopsWhenAskedAndKeepsToItsBudget)
{
    QTemporaryDir dir;
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        QRgb LastPixel; // (999, 799)
    } cases[] = {
        {"large.psd", RgbPsd(1000, 800), qRgb(999 & 0xFF, 799 & 0xFF, (999 + 799) & 0xFF)},
        {"large.pcx", RgbPcx(1000, 800), qRgb(999 & 0xFF, 799 & 0xFF, (999 + 799) & 0xFF)},
        {"large.dcm", GreyDicom(1000, 800), qRgb(6, 6, 6)}, // 1798 modulo 256
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Write(dir, QLatin1String(c.Name), c.Bytes);
        ASSERT_FALSE(path.isEmpty());

        std::atomic<bool> stop{false};
        TDecodeContext stopped(&stop);
        double lastProgress = -1;
        stopped.OnProgress = [&](double Done) {
            lastProgress = Done;
            if (Done > 0.3)
                stop = true;
        };
        TBitmap32 bitmap;
        TLoadError error = LoadPicture(&bitmap, path, TPictureSizeHint{}, stopped);
        EXPECT_EQ(error.Kind, TLoadErrorKind::Stopped);
        EXPECT_EQ(LoadErrorText(error), QStringLiteral("LoadPictureToBitmap32: the load was stopped"));
        EXPECT_GT(lastProgress, 0.3);
        EXPECT_LT(lastProgress, 0.5); // it went no more than a band of rows further
        EXPECT_TRUE(bitmap.Empty());

        // 1000 x 800 pixels at 4 bytes are 3.2 MB.
        for (const auto &[budget, fits] : {std::pair<qint64, bool>{3'000'000, false}, {3'300'000, true}}) {
            SCOPED_TRACE(budget);
            TDecodeContext tight;
            tight.SetBudget(budget);
            error = LoadPicture(&bitmap, path, TPictureSizeHint{}, tight);
            EXPECT_EQ(error.Failed(), !fits) << LoadErrorText(error).toStdString();
            if (!fits) {
                EXPECT_EQ(error.Kind, TLoadErrorKind::NoMemory);
                EXPECT_EQ(LoadErrorText(error), QStringLiteral("LoadPictureToBitmap32: not enough memory for the picture"));
            } else {
                EXPECT_EQ(bitmap.Pixel(999, 799), c.LastPixel);
                EXPECT_EQ(bitmap.Pixel(0, 0), qRgb(0, 0, 0));
            }
        }
    }
}

// DICOM pixels stored as they are are read from the file itself: what the conversion reads
// must be there. 4:2:2 colour stores two samples a pixel (Y Y Cb Cr for two pixels), widened to
// three before the conversion at 8 bits; at 16 bits it is refused, not read past its end.
TEST(PictureFile, DicomPixelsReadInPlaceAreCheckedFirst)
{
    QTemporaryDir dir;
    const QByteArray white422 = QByteArray("\xFF\xFF\x80\x80", 4).repeated(4 * 4 / 2);
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        QString Said; // empty: loads, every pixel Pixel
        QRgb Pixel;
    } rows[] = {
        {"grey, two bytes short", Dicom(4, 4, 1, "MONOCHROME2 ", 8, QByteArray(14, '\x10')),
         QStringLiteral("LoadPictureToBitmap32: the DICOM file is damaged: its pixel data is shorter than its picture"), 0},
        {"4:2:2 at 8 bits", Dicom(4, 4, 3, "YBR_FULL_422", 8, white422), QString(), qRgb(255, 255, 255)},
        {"4:2:2 at 8 bits, one pair short", Dicom(4, 4, 3, "YBR_FULL_422", 8, white422.chopped(4)),
         QStringLiteral("LoadPictureToBitmap32: the DICOM file is damaged: its pixel data is shorter than its picture"), 0},
        {"4:2:2 at 16 bits", Dicom(4, 4, 3, "YBR_FULL_422", 16, white422 + white422),
         QStringLiteral("LoadPictureToBitmap32: DICOM pictures of 4:2:2 colour at 16 bits are not supported on this system"), 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const QString path = Write(dir, QStringLiteral("in-place.dcm"), row.Bytes);
        ASSERT_FALSE(path.isEmpty());
        TBitmap32 bitmap;
        EXPECT_EQ(LoadPictureToBitmap32(&bitmap, path), row.Said);
        if (row.Said.isEmpty()) {
            ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(4, 4));
            EXPECT_EQ(bitmap.Pixel(0, 0), row.Pixel);
            EXPECT_EQ(bitmap.Pixel(3, 3), row.Pixel);
        }
    }
}

// Two loads on two threads give each the picture a load alone gives.
TEST(PictureFile, TwoThreadsLoadAtOnce)
{
    QTemporaryDir dir;
    const QString psd = Write(dir, QStringLiteral("gradient.psd"), RgbPsd(640, 480));
    const QString jpeg = TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg"));
    ASSERT_FALSE(psd.isEmpty());
    TBitmap32 alonePsd, aloneJpeg;
    ASSERT_EQ(LoadPictureToBitmap32(&alonePsd, psd), QString());
    ASSERT_EQ(LoadPictureToBitmap32(&aloneJpeg, jpeg, 800, 600), QString());

    TBitmap32 parallelPsd, parallelJpeg;
    QString psdError, jpegError;
    std::thread first([&] { psdError = LoadPictureToBitmap32(&parallelPsd, psd); });
    std::thread second([&] { jpegError = LoadPictureToBitmap32(&parallelJpeg, jpeg, 800, 600); });
    first.join();
    second.join();
    EXPECT_EQ(psdError, QString());
    EXPECT_EQ(jpegError, QString());
    EXPECT_TRUE(parallelPsd.Image() == alonePsd.Image());
    EXPECT_TRUE(parallelJpeg.Image() == aloneJpeg.Image());
}
