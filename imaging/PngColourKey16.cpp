/*
 * Handles a 16-bit grey or RGB PNG with a tRNS key in two passes over its chunks: the first finds
 * the key, and the second copies every chunk except tRNS into a new buffer. Qt's reader decodes
 * that buffer, and pixels equal to the key are then cleared to transparent black.
 */
#include "imaging/PngColourKey16.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cstring>

std::optional<QImage> ReadPng16WithColourKey(const uchar *Data, qint64 Size)
{
    // 33 bytes hold the signature and a whole IHDR chunk (8 + 4 + 4 + 13 + 4), so the header bytes
    // read below are in range.
    if (!Data || Size < 33)
        return std::nullopt;
    const qint64 size = Size;
    const uchar *data = Data;
    if (!data || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // IHDR data starts at 16, so bit depth is at 24 and colour type at 25.
    const int depth = data[24], colourType = data[25];
    if (depth != 16 || (colourType != 0 && colourType != 2))
        return std::nullopt;
    // The key, then the file without its tRNS chunk (each chunk has its own CRC, so the rest
    // stays valid).
    std::optional<QRgba64> key;
    QByteArray keyless;
    // The first pass reads the key and stops at the first IDAT; the second pass copies the chunks
    // and stops at IEND.
    for (const bool copying : {false, true}) {
        if (copying) {
            // No usable tRNS was found, so nothing is returned and Qt's reader handles the file.
            if (!key)
                return std::nullopt;
            keyless.reserve(size);
            keyless.append(reinterpret_cast<const char *>(data), 8);
        }
        for (qint64 at = 8; at + 12 <= size;) {
            const qint64 length = qFromBigEndian<quint32>(data + at);
            // Rejects a chunk that would run past the end: with Size 100 and at 8, the length may
            // be at most 80.
            if (length > size - at - 12)
                return std::nullopt;
            const uchar *body = data + at + 8;
            const bool trns = std::memcmp(data + at + 4, "tRNS", 4) == 0;
            if (copying && !trns)
                keyless.append(reinterpret_cast<const char *>(data + at), qsizetype(length + 12));
            else if (!copying && trns && colourType == 0 && length >= 2)
                key = QRgba64::fromRgba64(qFromBigEndian<quint16>(body), qFromBigEndian<quint16>(body),
                                          qFromBigEndian<quint16>(body), 0xFFFF);
            else if (!copying && trns && colourType == 2 && length >= 6)
                key = QRgba64::fromRgba64(qFromBigEndian<quint16>(body), qFromBigEndian<quint16>(body + 2),
                                          qFromBigEndian<quint16>(body + 4), 0xFFFF);
            if (std::memcmp(data + at + 4, "IEND", 4) == 0 || (!copying && std::memcmp(data + at + 4, "IDAT", 4) == 0))
                break; // the key comes before the picture data
            at += 12 + length;
        }
    }
    QBuffer buffer(&keyless);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    // Compared at full precision: two colours a level apart in 16 bits are different colours.
    image.convertTo(QImage::Format_RGBA64);
    if (image.isNull())
        return std::nullopt;
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] == *key)
                row[x] = QRgba64::fromRgba64(0, 0, 0, 0);
    }
    return image;
}
