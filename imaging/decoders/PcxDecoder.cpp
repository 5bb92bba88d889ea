// ZSoft PCX (1, 2, 4 and 8 bits in one to four planes, run-length coded or raw) and the first
// page of a multi-page DCX file.
#include "imaging/decoders/FamilyDecoders.h"

#include <algorithm>
#include <vector>

namespace {

const QString Kind = QStringLiteral("PCX");
constexpr qint64 HeaderBytes = 128;

struct TPcxHeader
{
    int Version = 0;
    bool Rle = false;
    int Bits = 0;
    int Planes = 0;
    int Width = 0;
    int Height = 0;
    int BytesPerLine = 0;

    qint64 LineBytes() const { return qint64(Planes) * BytesPerLine; }
};

// Fills H and returns the size and the least file length, or a failure. A wrong first or third
// byte gives NotRecognised with no text. An unlisted bits-and-planes pair gives Unsupported. A
// short header, an empty picture or too-short lines give Damaged.
TPictureInfo ReadHeader(const uchar *Data, qint64 Size, TPcxHeader *H)
{
    if (Size < HeaderBytes)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it ends inside its header")));
    if (Data[0] != 0x0A || Data[2] > 1)
        return InfoFailure(TDecodeFailure::NotRecognised, QString());
    H->Version = Data[1];
    H->Rle = Data[2] == 1;
    H->Bits = Data[3];
    H->Planes = Data[65];
    H->BytesPerLine = int(Le16(Data + 66));
    const int xMin = int(Le16(Data + 4)), yMin = int(Le16(Data + 6));
    const int xMax = int(Le16(Data + 8)), yMax = int(Le16(Data + 10));
    // The header's bounds are inclusive, so xMin 0 and xMax 639 give 640. A maximum below the
    // minimum gives 0 or less, which fails below.
    H->Width = xMax - xMin + 1;
    H->Height = yMax - yMin + 1;
    const int b = H->Bits, p = H->Planes;
    const bool known = (b == 1 && (p == 1 || p == 2 || p == 3 || p == 4)) || (b == 2 && p == 1) || (b == 4 && p == 1)
                       || (b == 8 && (p == 1 || p == 3 || p == 4));
    if (!known)
        return InfoFailure(TDecodeFailure::Unsupported,
                           UnsupportedText(Kind, QStringLiteral("with %1 bits in %2 planes").arg(b).arg(p)));
    if (H->Width < 1 || H->Height < 1)
        return InfoFailure(TDecodeFailure::Damaged,
                           DamagedText(Kind, QStringLiteral("it claims a picture of %1 x %2 pixels")
                                                 .arg(std::max(H->Width, 0))
                                                 .arg(std::max(H->Height, 0))));
    // Each plane's line must hold Width * Bits bits. For example, 641 one-bit pixels need 81
    // bytes, so a BytesPerLine of 80 is refused.
    if (qint64(H->BytesPerLine) * 8 < qint64(H->Width) * b)
        return InfoFailure(TDecodeFailure::Damaged,
                           DamagedText(Kind, QStringLiteral("its lines of %1 bytes cannot hold %2 pixels").arg(H->BytesPerLine).arg(H->Width)));
    TPictureInfo info;
    info.Size = QSize(H->Width, H->Height);
    // Four planes of 80 bytes over 480 lines make 153600 bytes. Run-length coded, that needs at
    // least (153600 + 62) / 63 * 2 = 4878 bytes after the header, 5006 in all.
    const qint64 bytes = H->LineBytes() * H->Height;
    // A run-length pair repeats one byte at most 63 times.
    info.MinimumFileBytes = HeaderBytes + (H->Rle ? (bytes + 62) / 63 * 2 : bytes);
    return info;
}

} // namespace

// Only the info is returned. The parsed header is dropped, and DecodePcx reads it again.
TPictureInfo ReadPcxInfo(const uchar *Data, qint64 Size)
{
    TPcxHeader h;
    return ReadHeader(Data, Size, &h);
}

TDecodedPicture DecodePcx(const uchar *Data, qint64 Size, TDecodeContext &Context)
{
    TPcxHeader h;
    const TPictureInfo info = ReadHeader(Data, Size, &h);
    if (!info.Ok())
        return DecodeFailure(info.Failure, info.Why);
    // The raw path reads lines straight from the data and trusts this minimum.
    if (Size < info.MinimumFileBytes)
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it ends before its pixels do")));

    // The palette: 256 colours after the pixels (marked by 12) for 8-bit pictures, the header's
    // 16 for the rest; two-colour pictures are black and white.
    QRgb palette[256];
    const bool eightBit = h.Bits == 8 && h.Planes == 1;
    if (eightBit) {
        const uchar *vga = Data + Size - 769;
        // The palette is used only when the file has room for the header plus 769 bytes and the
        // byte 769 from the end is 12. Otherwise, index i shows as the grey i, i, i.
        const bool has = Size >= HeaderBytes + 769 && vga[0] == 12;
        for (int i = 0; i < 256; ++i)
            palette[i] = has ? qRgb(vga[1 + i * 3], vga[2 + i * 3], vga[3 + i * 3]) : qRgb(i, i, i);
    } else {
        for (int i = 0; i < 16; ++i)
            palette[i] = qRgb(Data[16 + i * 3], Data[17 + i * 3], Data[18 + i * 3]);
        // One bit in one plane is the only two-colour case, so it ignores the header's first two
        // colours.
        if (h.Bits * h.Planes == 1) {
            palette[0] = qRgb(0, 0, 0);
            palette[1] = qRgb(255, 255, 255);
        }
    }

    const bool alpha = h.Bits == 8 && h.Planes == 4;
    QImage image = AllocatePicture(Context, h.Width, h.Height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // One coded line at a time: a run may cross from one line into the next (some writers do
    // that), so what is left of it is carried over.
    std::vector<uchar> coded;
    if (image.isNull() || !AllocateBuffer(Context, coded, size_t(h.LineBytes())))
        return NoMemoryFailure();
    const uchar *p = Data + HeaderBytes;
    const uchar *end = Data + Size;
    qint64 runLeft = 0;
    uchar runValue = 0;
    for (int y = 0; y < h.Height; ++y) {
        // Every 256th line, from the first, checks for a stop and reports the share of lines done.
        if (y % 256 == 0) {
            if (Context.StopRequested())
                return StoppedFailure();
            Context.Progress(double(y) / h.Height);
        }
        const uchar *line = p;
        if (!h.Rle) {
            p += h.LineBytes(); // the header's minimum size holds every line
        } else {
            qint64 filled = 0;
            const qint64 total = h.LineBytes();
            while (filled < total) {
                // A pending run fills what room is left in this line, and the rest stays in
                // runLeft.
                if (runLeft > 0) {
                    const qint64 n = std::min(runLeft, total - filled);
                    std::fill_n(coded.begin() + filled, n, runValue);
                    filled += n;
                    runLeft -= n;
                    continue;
                }
                if (p >= end)
                    break;
                const uchar b = *p++;
                // Bytes below 0xC0 are literal. A byte at or above 0xC0 carries a count in its low
                // six bits, and the next byte is the value; a count of 0 adds nothing.
                if (b < 0xC0) {
                    coded[size_t(filled++)] = b;
                    continue;
                }
                if (p >= end)
                    break;
                runLeft = b & 0x3F;
                runValue = *p++;
            }
            // Data that runs out before the line is full is reported as damaged, including a count
            // byte with nothing after it.
            if (filled < total)
                return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it ends before its pixels do")));
            line = coded.data();
        }
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < h.Width; ++x) {
            // Each plane is one channel line of BytesPerLine bytes, in the order red, green, blue
            // and, with 4 planes, alpha.
            if (h.Bits == 8 && h.Planes >= 3) {
                const int bpl = h.BytesPerLine;
                out[x] = qRgba(line[x], line[bpl + x], line[2 * bpl + x], alpha ? line[3 * bpl + x] : 255);
                continue;
            }
            if (eightBit) {
                out[x] = palette[line[x]];
                continue;
            }
            // Planar or packed index bits, most significant first.
            int index = 0;
            for (int plane = 0; plane < h.Planes; ++plane) {
                const uchar *pl = line + qint64(plane) * h.BytesPerLine;
                const qint64 bit = qint64(x) * h.Bits;
                // Values are Bits wide, counted from the byte's top. With 2 bits, x 3 starts at
                // bit offset 6 and is shifted by 8 - 2 - 6 = 0; with 1 bit, x 9 is in byte 1,
                // shifted by 6.
                const int value = (pl[bit / 8] >> (8 - h.Bits - bit % 8)) & ((1 << h.Bits) - 1);
                // Plane 0 gives the lowest bits. With 1 bit in 4 planes, only plane 2 set gives
                // index 4.
                index |= value << (plane * h.Bits);
            }
            out[x] = palette[index & 0xFF] | 0xFF000000u;
        }
    }
    TDecodedPicture result;
    result.Image = std::move(image);
    return result;
}

// Reads a 32-bit mark, then page offsets from byte 4. The first page runs to the second offset
// when that offset lies after it and within the file, else to the end. A 5000-byte file with
// offsets 1024 and 3000 gives length 1976; with a second offset of 0, it gives 3976. A bad mark or
// first offset returns false with the outputs untouched.
bool DcxFirstPage(const uchar *Data, qint64 Size, qint64 *Offset, qint64 *Length)
{
    if (Size < 8 || Le32(Data) != 0x3ADE68B1u)
        return false;
    const qint64 first = Le32(Data + 4);
    if (first < 8 || first >= Size)
        return false;
    const qint64 next = Size >= 12 ? Le32(Data + 8) : 0;
    *Offset = first;
    *Length = next > first && next <= Size ? next - first : Size - first;
    return true;
}
