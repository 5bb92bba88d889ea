#include "imaging/JpegScaledDecode.h"

#include "imaging/decoders/PictureDecoders.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace {

struct TTjCloser
{
    void operator()(void *Handle) const { tjDestroy(Handle); }
};
using TTjHandle = std::unique_ptr<void, TTjCloser>;

QString TjError(tjhandle Handle)
{
    return QString::fromLocal8Bit(tjGetErrorStr2(Handle));
}

struct TJpegHeader
{
    int Width = 0;
    int Height = 0;
    int ColorSpace = -1;
};

bool ReadHeader(tjhandle Handle, const uchar *Data, qint64 Size, TJpegHeader *Header)
{
    if (!Data || Size <= 0 || quint64(Size) > quint64(ULONG_MAX))
        return false;
    int subsampling = 0;
    return tjDecompressHeader3(Handle, Data, static_cast<unsigned long>(Size), &Header->Width, &Header->Height,
                               &subsampling, &Header->ColorSpace)
               == 0
           && Header->Width > 0 && Header->Height > 0;
}

// The smallest of the decoder's reducing factors (num/denom <= 1) that keeps both sides at least
// MinSize; 1/1 when none does. The 1/2, 1/4 and 1/8 factors count only where they leave at least
// twice MinSize: the decoder's reduced transforms for them give visibly softer pictures (a mean
// of 2 to 4.5 levels off a full decode on a camera photo, against under 1 for 3/8) when shown at
// about their size, but a copy reduced twice or more from them averages that away, and an index
// cell decoded at 1/8 instead of 3/8 saves most of the inverse transform and of the resampling.
QSize ScaledSize(int Width, int Height, QSize MinSize, int *Num = nullptr, int *Denom = nullptr)
{
    QSize best(Width, Height);
    if (Num)
        *Num = *Denom = 1;
    if (MinSize.width() < 1 || MinSize.height() < 1)
        return best;
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        const int w = TJSCALED(Width, f);
        const int h = TJSCALED(Height, f);
        const int margin = f.num == 1 && f.denom > 1 ? 2 : 1;
        if (qint64(w) >= qint64(MinSize.width()) * margin && qint64(h) >= qint64(MinSize.height()) * margin
            && qint64(w) * h < qint64(best.width()) * best.height()) {
            best = QSize(w, h);
            if (Num) {
                *Num = f.num;
                *Denom = f.denom;
            }
        }
    }
    return best;
}

} // namespace

QSize JpegScaledSize(const uchar *Data, qint64 Size, QSize MinSize)
{
    const TTjHandle handle(tjInitDecompress());
    TJpegHeader header;
    if (!handle || !ReadHeader(handle.get(), Data, Size, &header))
        return {};
    return ScaledSize(header.Width, header.Height, MinSize);
}

void JpegScaleFor(int Width, int Height, QSize MinSize, int *Num, int *Denom)
{
    ScaledSize(Width, Height, MinSize, Num, Denom);
}

TJpegScaledDecode DecodeJpegScaled(const uchar *Data, qint64 Size, QSize MinSize)
{
    TJpegScaledDecode result;
    const TTjHandle handle(tjInitDecompress());
    if (!handle) {
        result.Failure = QStringLiteral("the JPEG decoder could not be started");
        return result;
    }
    TJpegHeader header;
    if (!ReadHeader(handle.get(), Data, Size, &header)) {
        result.Failure = TjError(handle.get());
        return result;
    }
    // Adobe's CMYK JPEGs store inverted inks that this decoder hands out as they are.
    if (header.ColorSpace == TJCS_CMYK || header.ColorSpace == TJCS_YCCK) {
        result.Failure = QStringLiteral("CMYK JPEG");
        return result;
    }
    // The loader refuses larger pictures before it asks for a reduced decode; the decoder does
    // not take a header's word for gigabytes either.
    if (qint64(header.Width) * header.Height > MaxPicturePixels) {
        result.Failure = QStringLiteral("the picture has more than %1 megapixels").arg(MaxPicturePixels / 1'000'000);
        return result;
    }
    const QSize size = ScaledSize(header.Width, header.Height, MinSize);
    QImage image(size, QImage::Format_ARGB32);
    if (image.isNull()) {
        result.Failure = QStringLiteral("not enough memory");
        return result;
    }
    // QImage's ARGB32 is one 32-bit word per pixel; in memory that is B, G, R, A on little-endian
    // machines. The decoder sets the alpha byte to 255.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr int pixelFormat = TJPF_BGRA;
#else
    constexpr int pixelFormat = TJPF_ARGB;
#endif
    const int rc = tjDecompress2(handle.get(), Data, static_cast<unsigned long>(Size), image.bits(), size.width(),
                                 int(image.bytesPerLine()), size.height(), pixelFormat,
                                 TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING);
    if (rc != 0) {
        // A warning means the stream had something odd in it; whether that spoils the picture is
        // for the caller's decoder to judge, which reports every note, not only the first. So the
        // decode stops at the first: a damaged stream costs no full decode of grey.
        result.Failure = TjError(handle.get());
        return result;
    }
    result.Image = std::move(image);
    return result;
}
