// Truevision TGA: true colour, colour-mapped and grey, raw or run-length coded, either origin,
// with or without the version 2 footer.
#include "imaging/decoders/FamilyDecoders.h"

#include <cstring>

namespace {

const QString Kind = QStringLiteral("TGA");

// The header's fields as ReadHeader reads them. DataOffset skips the 18 header bytes, the ID field
// and the colour map: no ID and 256 entries of 24 bits put the pixels at 18 + 768 = 786.
struct TTgaHeader
{
    int IdLength = 0;
    int MapType = 0;
    int ImageType = 0;
    int MapFirst = 0;
    int MapLength = 0;
    int MapEntryBits = 0;
    int Width = 0;
    int Height = 0;
    int PixelBits = 0;
    int Descriptor = 0;

    // Right only for the types ReadHeader accepts, 1 to 3 and 9 to 11; BaseType maps a coded type
    // back to its raw one, 10 to 2.
    bool Rle() const { return ImageType >= 9; }
    int BaseType() const { return ImageType & 7; } // 1 mapped, 2 true colour, 3 grey
    int BytesPerPixel() const { return (PixelBits + 7) / 8; }
    // No map bytes when MapType is 0, whatever MapLength says; entries round up to whole bytes, 15
    // bits to 2.
    qint64 MapBytes() const { return MapType == 1 ? qint64(MapLength) * ((MapEntryBits + 7) / 8) : 0; }
    qint64 DataOffset() const { return 18 + IdLength + MapBytes(); }
};

// A reason when the header breaks the format's rules; NotRecognised when it is no TGA header at all.
TPictureInfo ReadHeader(const uchar *Data, qint64 Size, TTgaHeader *H)
{
    if (Size < 18)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it ends inside its header")));
    H->IdLength = Data[0];
    H->MapType = Data[1];
    H->ImageType = Data[2];
    H->MapFirst = int(Le16(Data + 3));
    H->MapLength = int(Le16(Data + 5));
    H->MapEntryBits = Data[7];
    H->Width = int(Le16(Data + 12));
    H->Height = int(Le16(Data + 14));
    H->PixelBits = Data[16];
    H->Descriptor = Data[17];
    const int base = H->BaseType();
    const bool knownType = (H->ImageType >= 1 && H->ImageType <= 3) || (H->ImageType >= 9 && H->ImageType <= 11);
    // Checked before the depths: a map type or image type outside these is no TGA at all, reported
    // without a message.
    if (H->MapType > 1 || !knownType)
        return InfoFailure(TDecodeFailure::NotRecognised, QString());
    bool depthOk = false;
    if (base == 1)
        depthOk = H->MapType == 1 && (H->PixelBits == 8 || H->PixelBits == 16)
                  && (H->MapEntryBits == 15 || H->MapEntryBits == 16 || H->MapEntryBits == 24 || H->MapEntryBits == 32);
    else if (base == 2)
        depthOk = H->PixelBits == 15 || H->PixelBits == 16 || H->PixelBits == 24 || H->PixelBits == 32;
    else
        depthOk = H->PixelBits == 8 || H->PixelBits == 16;
    if (!depthOk)
        return InfoFailure(TDecodeFailure::Unsupported,
                           UnsupportedText(Kind, QStringLiteral("of type %1 with %2 bits a pixel").arg(H->ImageType).arg(H->PixelBits)));
    // Only a true-colour or grey image gets here with a bad map, since a mapped one was already
    // refused above as Unsupported.
    if (H->MapType == 1 && (H->MapEntryBits != 15 && H->MapEntryBits != 16 && H->MapEntryBits != 24 && H->MapEntryBits != 32))
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its colour map has %1-bit entries").arg(H->MapEntryBits)));
    if (H->Width < 1 || H->Height < 1)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it claims a picture of %1 x %2 pixels").arg(H->Width).arg(H->Height)));
    TPictureInfo info;
    info.Size = QSize(H->Width, H->Height);
    // 64-bit, since 65535 × 65535 overflows int. 1000 pixels of 24 bits need 3000 bytes raw, or
    // (1000 + 127) / 128 = 8 packets of 4 bytes, 32 bytes, coded.
    const qint64 pixels = qint64(H->Width) * H->Height;
    // A run-length packet holds at most 128 pixels in one header byte and one value.
    info.MinimumFileBytes = H->DataOffset()
                            + (H->Rle() ? (pixels + 127) / 128 * (1 + H->BytesPerPixel()) : pixels * H->BytesPerPixel());
    return info;
}

// Five bits a channel, red highest, widened by repeating the top bits: 31 gives 255 and 16 gives
// 132. With Alpha, a clear bit 15 makes the colour fully transparent.
QRgb Colour16(quint32 v, bool Alpha)
{
    const int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return qRgba((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2), Alpha && !(v & 0x8000) ? 0 : 255);
}

// One stored value (1 to 4 bytes, little-endian BGR(A)) as a colour.
QRgb Colour(const uchar *p, int Bits, bool Alpha)
{
    switch (Bits) {
    case 15: return Colour16(Le16(p), false);
    case 16: return Colour16(Le16(p), Alpha);
    case 24: return qRgb(p[2], p[1], p[0]);
    default: return qRgba(p[2], p[1], p[0], Alpha ? p[3] : 255);
    }
}

} // namespace

TPictureInfo ReadTgaInfo(const uchar *Data, qint64 Size)
{
    TTgaHeader h;
    return ReadHeader(Data, Size, &h);
}

TDecodedPicture DecodeTga(const uchar *Data, qint64 Size)
{
    TTgaHeader h;
    const TPictureInfo info = ReadHeader(Data, Size, &h);
    if (!info.Ok())
        return DecodeFailure(info.Failure, info.Why);
    // After this check every raw pixel and the colour map lie inside Data, so the raw branch below
    // reads unchecked; coded data is only bounded from below and checks each packet.
    if (Size < info.MinimumFileBytes)
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it ends before its pixels do")));

    // Alpha: the descriptor's count of attribute bits; the footer's extension area can say that
    // those bits are no alpha (types 0 to 2).
    int alphaBits = h.Descriptor & 15;
    if (Size >= 44 && std::memcmp(Data + Size - 18, "TRUEVISION-XFILE.\0", 18) == 0) {
        const qint64 extension = Le32(Data + Size - 26);
        // The extension area must lie between the header and the footer and give its own size as
        // at least 495 bytes; byte 494 is its attributes type. An offset of 0, no extension, fails
        // the first test.
        if (extension >= 18 && extension + 495 <= Size - 26 && Le16(Data + extension) >= 495 && Data[extension + 494] < 3)
            alphaBits = 0;
    }
    const int base = h.BaseType();
    // Mapped pixels take their alpha from the map entry; grey pixels decide theirs in put.
    const bool mapAlpha = alphaBits > 0 && (h.MapEntryBits == 32 || h.MapEntryBits == 16);
    const bool pixelAlpha = alphaBits > 0 && base != 1 && (h.PixelBits == 32 || h.PixelBits == 16);

    // The colour map, as colours.
    std::vector<QRgb> map;
    if (h.MapType == 1) {
        const int entryBytes = (h.MapEntryBits + 7) / 8;
        const uchar *m = Data + 18 + h.IdLength;
        map.reserve(size_t(h.MapLength));
        for (int i = 0; i < h.MapLength; ++i)
            map.push_back(Colour(m + qint64(i) * entryBytes, h.MapEntryBits, mapAlpha));
    }

    QImage image(h.Width, h.Height, QImage::Format_ARGB32);
    if (image.isNull())
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("not enough memory for the picture"));
    const int bpp = h.BytesPerPixel();
    const qint64 pixels = qint64(h.Width) * h.Height;
    // Descriptor bit 5 set stores rows top first, clear bottom first; bit 4 set stores each row
    // right to left.
    const bool topDown = h.Descriptor & 0x20;
    const bool rightToLeft = h.Descriptor & 0x10;
    const uchar *p = Data + h.DataOffset();
    const uchar *end = Data + Size;
    QString bad;
    // Puts the pixel at storage position index: in a 4 × 3 bottom-up image, index 5 is row 1,
    // column 1, so y = 3 - 1 - 1 = 1 and x = 1. With MapFirst 16, index 20 is entry 4, while index
    // 10 falls outside the map: bad is set and nothing is written.
    const auto put = [&](qint64 index, const uchar *value) {
        const int row = int(index / h.Width), col = int(index % h.Width);
        const int y = topDown ? row : h.Height - 1 - row;
        const int x = rightToLeft ? h.Width - 1 - col : col;
        QRgb c = 0;
        if (base == 1) {
            const qint64 entry = qint64(bpp == 1 ? value[0] : Le16(value)) - h.MapFirst;
            if (entry < 0 || entry >= qint64(map.size())) {
                bad = QStringLiteral("a pixel names colour %1, which its colour map does not have").arg(entry + h.MapFirst);
                return;
            }
            c = map[size_t(entry)];
        } else if (base == 2) {
            c = Colour(value, h.PixelBits, pixelAlpha);
        } else {
            c = qRgba(value[0], value[0], value[0], bpp == 2 && alphaBits > 0 ? value[1] : 255);
        }
        reinterpret_cast<QRgb *>(image.scanLine(y))[x] = c;
    };
    qint64 done = 0;
    while (done < pixels && bad.isEmpty()) {
        if (!h.Rle()) {
            put(done++, p);
            p += bpp;
            continue;
        }
        if (p >= end)
            break;
        const int header = *p++;
        // Low seven bits plus one, so header 0x85 is a run of 6. The count is cut to the pixels
        // left, so an oversized last packet writes nothing past the image.
        const qint64 count = std::min<qint64>((header & 0x7F) + 1, pixels - done);
        if (header & 0x80) {
            if (end - p < bpp)
                break;
            for (qint64 i = 0; i < count && bad.isEmpty(); ++i)
                put(done++, p);
            // A run's single value is consumed once, whatever its count.
            p += bpp;
        } else {
            if (end - p < count * bpp)
                break;
            for (qint64 i = 0; i < count && bad.isEmpty(); ++i, p += bpp)
                put(done++, p);
        }
    }
    if (!bad.isEmpty())
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, bad));
    if (done < pixels)
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it ends before its pixels do")));

    // Many writers fill the attribute bits with zeros: a picture that is transparent all over is
    // such a file, not an invisible picture.
    bool anyVisible = false;
    bool anyTransparent = false;
    // Transparent here means any alpha below 255, so half-transparent pixels count too; the scan
    // stops once both kinds have been found.
    for (int y = 0; y < h.Height && !(anyVisible && anyTransparent); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < h.Width; ++x) {
            anyVisible = anyVisible || qAlpha(row[x]) != 0;
            anyTransparent = anyTransparent || qAlpha(row[x]) != 255;
        }
    }
    TDecodedPicture result;
    // A wholly opaque picture goes to OpaqueImage as well; only a mix of alphas keeps the image as
    // decoded.
    result.Image = !anyVisible || !anyTransparent ? OpaqueImage(std::move(image)) : image;
    return result;
}
