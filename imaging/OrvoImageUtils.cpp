#include "imaging/OrvoImageUtils.h"

#include "support/Logs.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

#include <array>
#include <cstdlib>

namespace {

// Qt's BMP reader shows a cut-off file as a picture with garbage rows. An uncompressed BMP says
// exactly how long its pixel data is, so a file shorter than that is reported as damaged.
bool IsTruncatedBmp(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::array<uchar, 34> head{};
    if (file.read(reinterpret_cast<char *>(head.data()), head.size()) != static_cast<qint64>(head.size())
        || head[0] != 'B' || head[1] != 'M')
        return false;
    const auto u32 = [&](size_t at) { return qFromLittleEndian<quint32>(head.data() + at); };
    const auto u16 = [&](size_t at) { return qFromLittleEndian<quint16>(head.data() + at); };
    const quint32 headerSize = u32(14);
    if (headerSize < 40) // the old OS/2 header has a different layout; leave it to the decoder
        return false;
    const qint64 width = static_cast<qint32>(u32(18));
    const qint64 height = static_cast<qint32>(u32(22));
    const quint16 bitCount = u16(28);
    const quint32 compression = u32(30);
    if (compression != 0 && compression != 3) // run-length data has no fixed length
        return false;
    const qint64 stride = ((std::abs(width) * bitCount + 31) / 32) * 4;
    const qint64 needed = static_cast<qint64>(u32(10)) + stride * std::abs(height);
    return file.size() < needed;
}

// Large enough for a 600 dpi poster, small enough that a damaged header cannot take all memory.
constexpr int DecodeLimitMegabytes = 2048;

} // namespace

QString LoadPictureToBitmap32(TBitmap32 *Bitmap32, const QString &FileName, int Width, int Height)
{
    if (!Bitmap32)
        return QStringLiteral("Bitmap32 for LoadPictureToBitmap32 is nil");
    const QFileInfo info(FileName);
    if (FileName.isEmpty() || !info.exists() || info.isDir())
        return QStringLiteral("File not found");

    Bitmap32->SetSize(0, 0);

    const QString extension = info.suffix().toLower();
    if (extension == QLatin1String("wmf") || extension == QLatin1String("emf"))
        return QStringLiteral("LoadPictureToBitmap32: Windows metafiles (.wmf, .emf) are not supported on this system");

    QImageReader::setAllocationLimit(DecodeLimitMegabytes);
    QImageReader reader(FileName);
    reader.setAutoTransform(true); // EXIF orientation: pictures come out upright
    if (extension == QLatin1String("mask")) {
        // Mask files hold JPEG data whatever their name says.
        reader.setFormat("jpeg");
        reader.setDecideFormatFromContent(false);
    }
    if (Width > 0 && Height > 0) {
        // Let a large picture decode directly at a reduced size suited to the hint.
        const QSize natural = reader.size();
        if (natural.isValid() && (natural.width() > Width || natural.height() > Height))
            reader.setScaledSize(natural.scaled(Width, Height, Qt::KeepAspectRatio));
    }

    QImage image;
    if (reader.format() == "bmp" && IsTruncatedBmp(FileName))
        return QStringLiteral("LoadPictureToBitmap32: the file is cut off before the end of its pixel data");
    if (!reader.read(&image)) {
        if (reader.error() == QImageReader::UnsupportedFormatError)
            return QStringLiteral("Invalid image format");
        return QStringLiteral("LoadPictureToBitmap32: ") + reader.errorString();
    }
    if (image.width() < 1 || image.height() < 1) {
        Bitmap32->DrawMode = dmBlend;
        return QStringLiteral("Invalid image format");
    }
    *Bitmap32 = TBitmap32(image.hasAlphaChannel() ? image : image.convertToFormat(QImage::Format_RGB32));
    if (Bitmap32->Empty())
        return QStringLiteral("LoadPictureToBitmap32: not enough memory for a picture of %1 x %2 pixels")
            .arg(image.width())
            .arg(image.height());
    Bitmap32->DrawMode = dmBlend;
    return QString();
}

TRect FitRectProportional(const TRect &Rect, int Width, int Height, uint8_t HAlign, uint8_t VAlign)
{
    TRect result = Rect;
    if (Width < 1 || Height < 1)
        return result;
    const double rw = Rect.Width();
    const double rh = Rect.Height();
    const double k = static_cast<double>(Width) / Height;
    const double m = rh != 0 ? rw / rh : 0;
    if (k > m) {
        result.Left = Rect.Left;
        result.Top = RoundHalfEven((rh - rw / k) / 2 + Rect.Top);
        result.Right = result.Left + Rect.Width();
        result.Bottom = result.Top + RoundHalfEven(rw / k);
    } else {
        const double q = static_cast<double>(Height) / Width;
        result.Left = RoundHalfEven((rw - rh / q) / 2 + Rect.Left);
        result.Top = Rect.Top;
        result.Right = result.Left + RoundHalfEven(rh / q);
        result.Bottom = result.Top + Rect.Height();
    }
    const int fw = result.Width();
    const int fh = result.Height();
    if (HAlign == 0) {
        result.Left = Rect.Left;
        result.Right = Rect.Left + fw;
    } else if (HAlign == 1) {
        result.Right = Rect.Right;
        result.Left = Rect.Right - fw;
    }
    if (VAlign == 0) {
        result.Top = Rect.Top;
        result.Bottom = Rect.Top + fh;
    } else if (VAlign == 1) {
        result.Bottom = Rect.Bottom;
        result.Top = Rect.Bottom - fh;
    }
    return result;
}

bool ResizeBitmap32(TBitmap32 *Bitmap, int Width, int Height, bool KeepAspect)
{
    if (!Bitmap)
        return false;
    if (Bitmap->Width() == Width && Bitmap->Height() == Height)
        return true;
    TBitmap32 copy = *Bitmap; // shares the pixels; the resize below detaches the target
    copy.Resampler = TResampler::Linear;
    if (KeepAspect) {
        const TRect fitted = FitRectProportional({0, 0, Width, Height}, copy.Width(), copy.Height());
        Width = fitted.Width();
        Height = fitted.Height();
    }
    const TDrawMode mode = Bitmap->DrawMode;
    const TResampler resampler = Bitmap->Resampler;
    Bitmap->SetSize(Width, Height);
    copy.DrawMode = dmOpaque; // a resize copies the pixels, alpha included
    Bitmap->Draw(Bitmap->BoundsRect(), copy.BoundsRect(), copy);
    Bitmap->DrawMode = mode;
    Bitmap->Resampler = resampler;
    return true;
}

QImage Bitmap32ToIEBitmap(const TBitmap32 &Bitmap)
{
    return Bitmap.Image();
}

void OrvoImageUtilsInitialization()
{
    WriteLog(QStringLiteral("OrvoImageUtils - initS"));
    WriteLog(QStringLiteral("OrvoImageUtils - initE"));
}

void OrvoImageUtilsFinalization()
{
    WriteLog(QStringLiteral("OrvoImageUtils - finS"));
    WriteLog(QStringLiteral("OrvoImageUtils - finE"));
}
