/*
 * Reads the EXIF orientation from a PNG or WebP file held in memory and turns it into the
 * transformation Qt should apply. ContainerExifOrientation picks the container by its signature.
 * The PNG or WebP walker then steps chunk by chunk to the EXIF block, ExifOrientationTag reads the
 * orientation entry of its first IFD, and FromExif maps that value to a transformation. No step
 * fails outright: each answers 0 or None instead, so a damaged or truncated file loads unrotated.
 */
#include "imaging/ContainerExifOrientation.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

// The orientation tag (0x0112) of the first IFD of an EXIF block, 0 when there is none.
int ExifOrientationTag(const uchar *Exif, qint64 Size)
{
    // Some writers keep the "Exif\0\0" prefix of the JPEG segment.
    if (Size >= 6 && std::memcmp(Exif, "Exif\0\0", 6) == 0) {
        // The TIFF header's offsets count from its own start, so the prefix is stepped over rather
        // than counted in them.
        Exif += 6;
        Size -= 6;
    }
    if (Size < 8)
        return 0;
    // II marks a little-endian header and MM a big-endian one; any other start is not a TIFF
    // header.
    const bool little = std::memcmp(Exif, "II*\0", 4) == 0;
    if (!little && std::memcmp(Exif, "MM\0*", 4) != 0)
        return 0;
    const auto u16 = [&](qint64 at) { return little ? qFromLittleEndian<quint16>(Exif + at) : qFromBigEndian<quint16>(Exif + at); };
    const auto u32 = [&](qint64 at) { return little ? qFromLittleEndian<quint32>(Exif + at) : qFromBigEndian<quint32>(Exif + at); };
    const qint64 ifd = u32(4);
    // The IFD must lie past the 8-byte header and leave room for its 2-byte entry count.
    if (ifd < 8 || ifd + 2 > Size)
        return 0;
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        // Each entry takes 12 bytes: tag, type, count, then the value or its offset. The third
        // entry of an IFD at 8 starts at 8 + 2 + 2 * 12 = 34.
        const qint64 entry = ifd + 2 + qint64(i) * 12;
        if (entry + 12 > Size)
            return 0;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) // SHORT, held in the entry itself
            return u16(entry + 8);
    }
    return 0;
}

QImageIOHandler::Transformations FromExif(int Orientation)
{
    // Value 1 and anything outside 2-8 give None.
    switch (Orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

// PNG: chunks of a big-endian length, a type, the data and a CRC.
int PngOrientation(const uchar *Data, qint64 Size)
{
    // Chunks start after the 8-byte signature; each takes 12 bytes besides its data.
    qint64 at = 8;
    while (at + 12 <= Size) {
        const qint64 length = qFromBigEndian<quint32>(Data + at);
        // Compared by subtraction, so a huge length cannot overflow the sum.
        if (length > Size - at - 12)
            return 0;
        if (std::memcmp(Data + at + 4, "eXIf", 4) == 0)
            return ExifOrientationTag(Data + at + 8, length);
        if (std::memcmp(Data + at + 4, "IEND", 4) == 0)
            return 0;
        at += 12 + length;
    }
    return 0;
}

// WebP: RIFF chunks of a four-letter name and a little-endian length, padded to even.
int WebpOrientation(const uchar *Data, qint64 Size)
{
    // Chunks start after the 12-byte RIFF header of RIFF, the size and WEBP.
    qint64 at = 12;
    while (at + 8 <= Size) {
        const qint64 length = qFromLittleEndian<quint32>(Data + at + 4);
        if (length > Size - at - 8)
            return 0;
        if (std::memcmp(Data + at, "EXIF", 4) == 0)
            return ExifOrientationTag(Data + at + 8, length);
        // An odd length is padded: a length of 5 moves on 8 + 5 + 1 = 14 bytes.
        at += 8 + length + (length & 1);
    }
    return 0;
}

} // namespace

QImageIOHandler::Transformations ContainerExifOrientation(const uchar *Data, qint64 Size)
{
    // 16 bytes cover both signatures and the WEBP tag at 8, so the comparisons below stay in
    // bounds.
    if (!Data || Size < 16)
        return QImageIOHandler::TransformationNone;
    const uchar *data = Data;
    const qint64 size = Size;
    if (std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return FromExif(PngOrientation(data, size));
    if (std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return FromExif(WebpOrientation(data, size));
    return QImageIOHandler::TransformationNone;
}
