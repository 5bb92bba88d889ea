/*
 * Reads three kinds of BMP file that Qt's reader mishandles, and returns nullopt for every other
 * file. ReadBmpQtMisreads chooses a case from the first 66 bytes at most, and it copies the whole
 * file only after a case matches. Two cases repair the bytes and pass them back to Qt's BMP reader
 * through ReadRepaired. A short OS/2 palette is padded with black entries, and a short OS/2
 * version 2 header is widened to 40 bytes; in both, the file size and pixel offset fields are
 * rewritten to match. The third case, 32-bit bit fields wider than 8 bits a channel, is decoded
 * here pixel by pixel.
 */
#include "imaging/BmpQtMisreads.h"

#include "imaging/decoders/PictureDecoders.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstdlib>

namespace {

// The fixed BMP file header holds 'BM', the file size at offset 2 and the pixel data offset at 10.
// The info header, with its own size field first, starts right after it.
constexpr qint64 FileHeader = 14;

// Takes the bytes by value so the QBuffer reads a local array that outlives the read. The format
// is named so Qt does not guess it. Gives nullopt when Qt still cannot read the repaired bytes.
std::optional<QImage> ReadRepaired(QByteArray Bytes)
{
    QBuffer buffer(&Bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    return image;
}

// The palette filled up with black to its full length; the pixels follow it.
std::optional<QImage> FillShortPalette(const QByteArray &Bytes)
{
    constexpr qint64 Os2Header = 12, EntryBytes = 3;
    const auto *d = reinterpret_cast<const uchar *>(Bytes.constData());
    // The 12-byte OS/2 header has 16-bit width and height fields, so its bit count sits at offset
    // 24 rather than 28.
    const int bitCount = qFromLittleEndian<quint16>(d + 24);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8)
        return std::nullopt;
    const qint64 pixelsAt = qFromLittleEndian<quint32>(d + 10);
    const qint64 paletteAt = FileHeader + Os2Header;
    const qint64 full = qint64(1) << bitCount;
    // The gap between the palette start and the pixels must be whole 3-byte entries and lie inside
    // the file; otherwise this is not the case handled here.
    if (pixelsAt < paletteAt || pixelsAt > Bytes.size() || (pixelsAt - paletteAt) % EntryBytes != 0)
        return std::nullopt;
    // For example, at 8 bits with pixels at 626: (626 - 26) / 3 = 200 entries of 256. So 56 black
    // entries (168 bytes) are inserted, the pixel offset becomes 26 + 768 = 794, and the size
    // field grows by 168.
    const qint64 entries = (pixelsAt - paletteAt) / EntryBytes;
    // A full palette is left to Qt's own reader.
    if (entries >= full)
        return std::nullopt;
    QByteArray filled = Bytes.left(pixelsAt);
    filled.append(QByteArray((full - entries) * EntryBytes, '\0'));
    filled.append(Bytes.mid(pixelsAt));
    qToLittleEndian<quint32>(quint32(filled.size()), filled.data() + 2);
    qToLittleEndian<quint32>(quint32(paletteAt + full * EntryBytes), filled.data() + 10);
    return ReadRepaired(filled);
}

// The first fields of the Windows header, the rest zero (no compression, a full palette):
// widened to the 40 bytes Qt's reader knows.
std::optional<QImage> WidenShortOs2Header(const QByteArray &Bytes, qint64 HeaderSize)
{
    constexpr qint64 Windows = 40;
    const qint64 pixelsAt = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(Bytes.constData()) + 10);
    // The pixel offset must lie past the short header and inside the file.
    if (pixelsAt < FileHeader + HeaderSize || pixelsAt > Bytes.size())
        return std::nullopt;
    QByteArray wide = Bytes.left(FileHeader + HeaderSize);
    // For example, a 16-byte header gets 24 zero bytes inserted at offset 30. The size field
    // becomes 40, and a pixel offset of 30 becomes 54.
    wide.append(QByteArray(Windows - HeaderSize, '\0'));
    wide.append(Bytes.mid(FileHeader + HeaderSize));
    qToLittleEndian<quint32>(quint32(Windows), wide.data() + FileHeader);
    qToLittleEndian<quint32>(quint32(wide.size()), wide.data() + 2);
    qToLittleEndian<quint32>(quint32(pixelsAt + Windows - HeaderSize), wide.data() + 10);
    return ReadRepaired(wide);
}

// 32-bit pixels through their masks, each channel scaled from its own number of bits.
std::optional<QImage> ReadWideBitFields(const QByteArray &Bytes, qint64 HeaderSize)
{
    const auto *d = reinterpret_cast<const uchar *>(Bytes.constData());
    // Both fields are signed 32-bit values; a negative height marks rows stored top-down.
    const qint64 width = qint32(qFromLittleEndian<quint32>(d + 18));
    const qint64 height = qint32(qFromLittleEndian<quint32>(d + 22));
    // The masks follow a 40-byte header, or are its own fields in the longer ones.
    if (Bytes.size() < FileHeader + 40 + 12)
        return std::nullopt;
    const uchar *m = d + FileHeader + 40;
    const quint32 masks[3] = {qFromLittleEndian<quint32>(m), qFromLittleEndian<quint32>(m + 4), qFromLittleEndian<quint32>(m + 8)};
    const quint32 alphaMask = HeaderSize >= 56 ? qFromLittleEndian<quint32>(m + 12) : 0;
    if (!std::any_of(std::begin(masks), std::end(masks), [](quint32 M) { return std::popcount(M) > 8; }))
        return std::nullopt; // Qt's reader reads these well
    const qint64 rows = std::abs(height);
    const qint64 pixelsAt = qFromLittleEndian<quint32>(d + 10);
    // The pixel count is capped at MaxPicturePixels. Every row must fit inside the file, each
    // exactly width * 4 bytes with no padding.
    if (width < 1 || rows < 1 || width * rows > MaxPicturePixels || pixelsAt + width * 4 * rows > Bytes.size())
        return std::nullopt;
    QImage image(int(width), int(rows), alphaMask ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    // Scales one channel to 0..255 with rounding. For example, an 11-bit mask 0x7FF with value
    // 1023 gives (1023 * 255 + 1023) / 2047 = 127, and the top value 2047 gives 255. A zero mask
    // gives 0.
    const auto level = [](quint32 Pixel, quint32 Mask) {
        if (!Mask)
            return 0;
        const quint32 value = (Pixel & Mask) >> std::countr_zero(Mask);
        const quint32 top = Mask >> std::countr_zero(Mask);
        return int((quint64(value) * 255 + top / 2) / top);
    };
    for (qint64 y = 0; y < rows; ++y) {
        const uchar *in = d + pixelsAt + y * width * 4;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(height > 0 ? rows - 1 - y : y))); // bottom-up unless negative
        for (qint64 x = 0; x < width; ++x) {
            const quint32 p = qFromLittleEndian<quint32>(in + x * 4);
            // Without an alpha mask, every pixel is opaque.
            out[x] = qRgba(level(p, masks[0]), level(p, masks[1]), level(p, masks[2]), alphaMask ? level(p, alphaMask) : 255);
        }
    }
    return image;
}

} // namespace

std::optional<QImage> ReadBmpQtMisreads(const uchar *Data, qint64 Size)
{
    // The file header and the first 16 info-header bytes must be present before any field is read.
    if (!Data || Size < FileHeader + 16)
        return std::nullopt;
    // The headers decide; the whole file is copied only for a variant of these.
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(Data), qsizetype(std::min<qint64>(Size, FileHeader + 40 + 12)));
    const auto all = [&] { return QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size)); };
    const auto *d = reinterpret_cast<const uchar *>(head.constData());
    if (head.size() < FileHeader + 16 || d[0] != 'B' || d[1] != 'M')
        return std::nullopt;
    const qint64 headerSize = qFromLittleEndian<quint32>(d + FileHeader);
    // A 12-byte header is OS/2 version 1. FillShortPalette gives nullopt unless the palette is
    // short and the depth is 1, 4 or 8.
    if (headerSize == 12)
        return FillShortPalette(all());
    // Headers of 16 to 39 bytes are cut-short OS/2 version 2 headers, and the whole declared
    // header must be in the file.
    if (headerSize >= 16 && headerSize < 40)
        return Size >= FileHeader + headerSize ? WidenShortOs2Header(all(), headerSize) : std::nullopt;
    // Only 32-bit bit-field pixels with at least one colour mask wider than 8 bits reach
    // ReadWideBitFields, which reads the masks again from the full copy.
    if (headerSize >= 40 && head.size() >= FileHeader + 40 + 12 && qFromLittleEndian<quint16>(d + 28) == 32
        && qFromLittleEndian<quint32>(d + 30) == 3) { // BI_BITFIELDS
        const uchar *m = d + FileHeader + 40;
        for (const qint64 at : {0, 4, 8})
            if (std::popcount(qFromLittleEndian<quint32>(m + at)) > 8)
                return ReadWideBitFields(all(), headerSize);
    }
    return std::nullopt;
}
