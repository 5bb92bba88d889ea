// Photoshop documents (PSD, and the large-document PSB): the flattened composite stored after
// the layers, in bitmap, grey, duotone, indexed, RGB or CMYK, 8 or 16 bits, raw or PackBits.
#include "imaging/decoders/FamilyDecoders.h"

#include <vector>

namespace {

const QString Kind = QStringLiteral("PSD");

struct TPsdHeader
{
    bool Large = false; // PSB: longer length fields
    int Channels = 0;
    int Width = 0;
    int Height = 0;
    int Depth = 0;
    int Mode = 0;
    qint64 ModeData = 0, ModeDataLength = 0;   // the colour mode data (an indexed picture's palette)
    qint64 Resources = 0, ResourcesLength = 0; // the image resources
    qint64 LayerInfo = 0, LayerInfoLength = 0;
    qint64 ImageData = 0;                      // compression, then the composite's channels

    qint64 RowBytes() const { return Depth == 1 ? (qint64(Width) + 7) / 8 : qint64(Width) * (Depth / 8); }
};

enum TMode { mdBitmap = 0, mdGrey = 1, mdIndexed = 2, mdRgb = 3, mdCmyk = 4, mdMultichannel = 7, mdDuotone = 8, mdLab = 9 };

int ColourChannels(int Mode)
{
    switch (Mode) {
    case mdRgb: return 3;
    case mdCmyk: return 4;
    default: return 1;
    }
}

TPictureInfo ReadHeader(const uchar *Data, qint64 Size, TPsdHeader *H)
{
    const auto damaged = [](const QString &Why) { return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, Why)); };
    if (Size < 26 + 4)
        return damaged(QStringLiteral("it ends inside its header"));
    const int version = int(Be16(Data + 4));
    if (version != 1 && version != 2)
        return InfoFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("of version %1").arg(version)));
    H->Large = version == 2;
    H->Channels = int(Be16(Data + 12));
    H->Height = int(std::min<quint32>(Be32(Data + 14), 0x7FFFFFFF));
    H->Width = int(std::min<quint32>(Be32(Data + 18), 0x7FFFFFFF));
    H->Depth = int(Be16(Data + 22));
    H->Mode = int(Be16(Data + 24));
    if (H->Channels < 1 || H->Channels > 56)
        return damaged(QStringLiteral("it claims %1 channels").arg(H->Channels));
    // Photoshop's own limits: 30,000 pixels a side, 300,000 in a large document.
    const int longestSide = H->Large ? 300000 : 30000;
    if (H->Width < 1 || H->Height < 1 || H->Width > longestSide || H->Height > longestSide)
        return damaged(QStringLiteral("it claims a picture of %1 x %2 pixels").arg(H->Width).arg(H->Height));
    if (H->Mode == mdLab || H->Mode == mdMultichannel)
        return InfoFailure(TDecodeFailure::Unsupported,
                           UnsupportedText(Kind, H->Mode == mdLab ? QStringLiteral("in Lab colour") : QStringLiteral("of several ink channels")));
    if (H->Mode != mdBitmap && H->Mode != mdGrey && H->Mode != mdIndexed && H->Mode != mdRgb && H->Mode != mdCmyk
        && H->Mode != mdDuotone)
        return damaged(QStringLiteral("it names colour mode %1").arg(H->Mode));
    if (!(H->Depth == 8 || H->Depth == 16 || (H->Depth == 1 && H->Mode == mdBitmap)))
        return InfoFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("of %1 bits a channel").arg(H->Depth)));
    if (H->Channels < ColourChannels(H->Mode))
        return damaged(QStringLiteral("it has %1 channels for a picture that needs %2").arg(H->Channels).arg(ColourChannels(H->Mode)));

    // Three sections of their own length, then the composite.
    qint64 at = 26;
    const auto section = [&](qint64 *Start, qint64 *Length, bool Wide) {
        const int field = Wide ? 8 : 4;
        if (Size - at < field)
            return false;
        const quint64 length = Wide ? Be64(Data + at) : Be32(Data + at);
        at += field;
        if (length > quint64(Size - at))
            return false;
        *Start = at;
        *Length = qint64(length);
        at += qint64(length);
        return true;
    };
    if (!section(&H->ModeData, &H->ModeDataLength, false) || !section(&H->Resources, &H->ResourcesLength, false)
        || !section(&H->LayerInfo, &H->LayerInfoLength, H->Large))
        return damaged(QStringLiteral("it ends inside its header sections"));
    if (Size - at < 2)
        return damaged(QStringLiteral("it has no composite picture"));
    H->ImageData = at;
    const int compression = int(Be16(Data + at));
    if (compression > 1)
        return InfoFailure(TDecodeFailure::Unsupported,
                           UnsupportedText(Kind, QStringLiteral("whose composite is compressed with method %1").arg(compression)));

    TPictureInfo info;
    info.Size = QSize(H->Width, H->Height);
    // Only the channels drawn are needed; PackBits spends at least 2 bytes on 128 bytes of a row,
    // after a table of every row's length.
    const qint64 channels = ColourChannels(H->Mode);
    const qint64 rows = channels * H->Height;
    const qint64 countBytes = H->Large ? 4 : 2;
    info.MinimumFileBytes = H->ImageData + 2
                            + (compression == 1 ? qint64(H->Channels) * H->Height * countBytes + rows * 2 * ((H->RowBytes() + 127) / 128)
                                                : rows * H->RowBytes());
    return info;
}

// PackBits: a count n, then n + 1 literal bytes (n < 128) or one byte repeated 257 - n times.
bool UnpackBits(const uchar *Src, qint64 SrcLength, uchar *Dst, qint64 DstLength)
{
    qint64 in = 0, out = 0;
    while (out < DstLength && in < SrcLength) {
        const int n = int(qint8(Src[in++]));
        if (n >= 0) {
            const qint64 count = n + 1;
            if (in + count > SrcLength || out + count > DstLength)
                return false;
            std::copy(Src + in, Src + in + count, Dst + out);
            in += count;
            out += count;
        } else if (n != -128) {
            const qint64 count = 1 - n;
            if (in >= SrcLength || out + count > DstLength)
                return false;
            std::fill(Dst + out, Dst + out + count, Src[in++]);
            out += count;
        }
    }
    return out == DstLength;
}

// The first alpha channel is the composite's transparency only when the layer section says so
// with a negative layer count.
bool CompositeHasAlpha(const uchar *Data, const TPsdHeader &H)
{
    const qint64 field = H.Large ? 8 : 4;
    if (H.Channels <= ColourChannels(H.Mode) || H.LayerInfoLength < field + 2)
        return false;
    const qint64 layersLength = qint64(H.Large ? Be64(Data + H.LayerInfo) : Be32(Data + H.LayerInfo));
    if (layersLength < 2)
        return false;
    return qint16(Be16(Data + H.LayerInfo + field)) < 0;
}

} // namespace

TPictureInfo ReadPsdInfo(const uchar *Data, qint64 Size)
{
    TPsdHeader h;
    return ReadHeader(Data, Size, &h);
}

TDecodedPicture DecodePsd(const uchar *Data, qint64 Size, TDecodeContext &Context)
{
    TPsdHeader h;
    const TPictureInfo info = ReadHeader(Data, Size, &h);
    if (!info.Ok())
        return DecodeFailure(info.Failure, info.Why);
    const auto damaged = [](const QString &Why) { return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, Why)); };
    if (Size < info.MinimumFileBytes)
        return damaged(QStringLiteral("it ends before its pixels do"));

    // The palette of an indexed picture: 256 reds, then greens, then blues.
    const bool indexed = h.Mode == mdIndexed;
    if (indexed && h.ModeDataLength < 768)
        return damaged(QStringLiteral("its palette is missing"));
    const uchar *palette = Data + h.ModeData;

    // A bitmap (one bit a pixel) has no transparency; its extra channels are not read.
    const bool alpha = h.Depth != 1 && CompositeHasAlpha(Data, h);
    const int colours = ColourChannels(h.Mode);
    const int used = colours + (alpha ? 1 : 0);
    const qint64 rowBytes = h.RowBytes();
    // Each channel's rows go straight into the picture as they are unpacked, so the decode
    // needs the picture and one row: 16-bit samples are rounded to 8 bits on the way, and CMYK's
    // black scales the three inks already there.
    QImage image = AllocatePicture(Context, h.Width, h.Height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::vector<uchar> row, samples;
    if (image.isNull() || !AllocateBuffer(Context, row, size_t(rowBytes)) || !AllocateBuffer(Context, samples, size_t(h.Width)))
        return NoMemoryFailure();
    image.fill(0xFF000000u);
    const bool wide = h.Depth == 16;
    const bool rle = Be16(Data + h.ImageData) == 1;
    const qint64 at = h.ImageData + 2;
    const qint64 countBytes = h.Large ? 4 : 2;
    qint64 packed = at + qint64(h.Channels) * h.Height * countBytes; // where the first packed row starts
    const qint64 allRows = qint64(used) * h.Height;
    for (int c = 0; c < used; ++c) {
        for (int y = 0; y < h.Height; ++y) {
            const qint64 done = qint64(c) * h.Height + y;
            if (done % 64 == 0) {
                if (Context.StopRequested())
                    return StoppedFailure();
                Context.Progress(double(done) / double(allRows));
            }
            if (!rle) {
                const qint64 from = at + (qint64(c) * h.Height + y) * rowBytes;
                if (from + rowBytes > Size)
                    return damaged(QStringLiteral("it ends before its pixels do"));
                std::copy(Data + from, Data + from + rowBytes, row.data());
            } else {
                const qint64 countAt = at + (qint64(c) * h.Height + y) * countBytes;
                const qint64 length = h.Large ? qint64(Be32(Data + countAt)) : qint64(Be16(Data + countAt));
                if (packed + length > Size)
                    return damaged(QStringLiteral("it ends before its pixels do"));
                if (!UnpackBits(Data + packed, length, row.data(), rowBytes))
                    return damaged(QStringLiteral("a row of its composite does not unpack to its width"));
                packed += length;
            }
            const uchar *sample = row.data();
            if (wide) {
                for (qint64 x = 0; x < h.Width; ++x)
                    samples[size_t(x)] = uchar((Be16(row.data() + x * 2) * 255 + 32767) / 65535);
                sample = samples.data();
            }
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            if (c == colours) { // the composite's transparency
                for (int x = 0; x < h.Width; ++x)
                    out[x] = (out[x] & 0x00FFFFFFu) | QRgb(sample[x]) << 24;
                continue;
            }
            switch (h.Mode) {
            case mdBitmap:
                for (int x = 0; x < h.Width; ++x)
                    out[x] = (sample[x / 8] >> (7 - x % 8)) & 1 ? qRgb(0, 0, 0) : qRgb(255, 255, 255); // 1 is black
                break;
            case mdIndexed:
                for (int x = 0; x < h.Width; ++x)
                    out[x] = qRgb(palette[sample[x]], palette[256 + sample[x]], palette[512 + sample[x]]);
                break;
            case mdRgb:
            case mdCmyk:
                if (c < 3) {
                    // Red, green, blue; or for CMYK 255 minus the ink, as stored.
                    const int shift = 16 - 8 * c;
                    for (int x = 0; x < h.Width; ++x)
                        out[x] = (out[x] & ~(0xFFu << shift)) | QRgb(sample[x]) << shift;
                } else {
                    // CMYK's black, without a profile: the plain conversion.
                    for (int x = 0; x < h.Width; ++x) {
                        const int k = sample[x];
                        out[x] = qRgba(qRed(out[x]) * k / 255, qGreen(out[x]) * k / 255, qBlue(out[x]) * k / 255, qAlpha(out[x]));
                    }
                }
                break;
            default: // grey, duotone (its first ink as grey)
                for (int x = 0; x < h.Width; ++x)
                    out[x] = qRgb(sample[x], sample[x], sample[x]);
                break;
            }
        }
    }
    TDecodedPicture result;
    result.Image = std::move(image);
    return result;
}

QByteArray PsdIccProfile(const uchar *Data, qint64 Size)
{
    TPsdHeader h;
    if (!ReadHeader(Data, Size, &h).Ok() || h.Mode == mdCmyk) // a CMYK profile describes inks, not our RGB
        return {};
    // Resource blocks: "8BIM", id, a padded Pascal name, a length, the data padded to even.
    qint64 at = h.Resources;
    const qint64 end = h.Resources + h.ResourcesLength;
    while (end - at >= 12 && std::equal(Data + at, Data + at + 4, "8BIM")) {
        const int id = int(Be16(Data + at + 4));
        const qint64 nameLength = Data[at + 6];
        at += 6 + ((nameLength + 2) & ~qint64(1));
        if (end - at < 4)
            break;
        const qint64 length = Be32(Data + at);
        at += 4;
        if (length > end - at)
            break;
        if (id == 1039)
            return QByteArray(reinterpret_cast<const char *>(Data + at), qsizetype(length));
        at += (length + 1) & ~qint64(1);
    }
    return {};
}
