/*
 * Mends an ICO or CUR directory whose entries disagree with their pictures, then reads the mended
 * copy with Qt's reader. The header and every 16-byte entry are checked first. Each entry's
 * picture is then measured: a PNG by the width and height in its header, a bitmap by its header,
 * colour table, pixel rows and mask rows. Sizes and byte lengths are rewritten in a copy of the
 * data, and the copy is read only when something in it changed.
 */
#include "imaging/IcoDirectoryRepair.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cstdlib>
#include <cstring>

std::optional<QImage> ReadIcoWithRepairedDirectory(const uchar *Data, qint64 Size)
{
    constexpr qint64 Entry = 16, MostEntries = 256;
    // Files of more than 64 MB are not tried.
    if (!Data || Size < 6 + Entry || Size > (64 << 20))
        return std::nullopt;
    if (Data[0] != 0 || Data[1] != 0 || (Data[2] != 1 && Data[2] != 2) || Data[3] != 0)
        return std::nullopt;
    QByteArray bytes(reinterpret_cast<const char *>(Data), qsizetype(Size)); // its directory is mended in the copy
    auto *d = reinterpret_cast<uchar *>(bytes.data());
    const qint64 size = bytes.size();
    const int type = qFromLittleEndian<quint16>(d + 2);
    const qint64 count = qFromLittleEndian<quint16>(d + 4);
    if (qFromLittleEndian<quint16>(d) != 0 || (type != 1 && type != 2) || count < 1 || count > MostEntries || 6 + count * Entry > size)
        return std::nullopt;
    bool repaired = false;
    for (qint64 i = 0; i < count; ++i) {
        uchar *e = d + 6 + i * Entry;
        const qint64 length = qFromLittleEndian<quint32>(e + 8);
        const qint64 at = qFromLittleEndian<quint32>(e + 12);
        // An offset inside the directory, or too near the end for a picture header, leaves that
        // entry as it is.
        if (at < 6 + count * Entry || at + 16 > size)
            continue;
        const uchar *picture = d + at;
        qint64 needed = 0;
        if (std::memcmp(picture, "\x89PNG\r\n\x1a\n", 8) == 0) {
            if (at + 24 > size)
                continue;
            // The PNG's own size, 256 and more written as 0.
            const quint32 w = qFromBigEndian<quint32>(picture + 16), h = qFromBigEndian<quint32>(picture + 20);
            // A 300-pixel side is written as 0 in its byte; a 48-pixel side stays 48.
            const uchar bw = w >= 256 ? 0 : uchar(w), bh = h >= 256 ? 0 : uchar(h);
            if (e[0] != bw || e[1] != bh) {
                e[0] = bw;
                e[1] = bh;
                repaired = true;
            }
            // The PNG's length is taken as every byte from its start to the end of the file.
            needed = size - at;
        } else {
            const qint64 header = qFromLittleEndian<quint32>(picture);
            if (header < 40 || at + header > size)
                continue;
            const qint64 w = std::abs(qint32(qFromLittleEndian<quint32>(picture + 4)));
            const qint64 h = std::abs(qint32(qFromLittleEndian<quint32>(picture + 8))) / 2; // the picture, then its mask
            const int bits = qFromLittleEndian<quint16>(picture + 14);
            const qint64 used = qFromLittleEndian<quint32>(picture + 32);
            if (w < 1 || w > 256 || h < 1 || h > 256 || bits < 1 || bits > 32)
                continue;
            // Up to 8 bits a palette follows the header, of the used count when it is below
            // 2^bits, else of 2^bits entries; deeper pictures have none.
            const qint64 colours = bits <= 8 ? (used > 0 && used < (qint64(1) << bits) ? used : qint64(1) << bits) : 0;
            // Rows are padded to 4 bytes. A 32 x 32 picture at 4 bits takes 40 + 16 * 4 + 16 * 32
            // + 4 * 32 = 744 bytes.
            needed = header + colours * 4 + (w * bits + 31) / 32 * 4 * h + (w + 31) / 32 * 4 * h;
        }
        // A length is only ever raised, and only to a size the file actually holds.
        if (length < needed && at + needed <= size) {
            qToLittleEndian<quint32>(quint32(needed), e + 8);
            repaired = true;
        }
    }
    // With the directory untouched there is nothing new to read, so no second read is made.
    if (!repaired)
        return std::nullopt;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, type == 2 ? "cur" : "ico");
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    return image;
}
