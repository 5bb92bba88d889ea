/*
 * Decides from a TIFF's header whether Qt's reader would refuse or misdraw it and, if so, reads it
 * through libtiff into a QImage. DecodeTiffQtMisreads opens the bytes and fills a THeader. It then
 * sorts the file into L*a*b*, 16-bit planes or tiles, or odd sample depths, and hands it to
 * ReadLab, ReadRgba or ReadOddDepth. libtiff's messages are collected in a TTiffComplaint, so the
 * failure text can quote them. The image is left as stored, and the mapped orientation travels
 * with it.
 */
#include "imaging/TiffOwnDecode.h"

#include "imaging/TiffBytes.h"
#include "imaging/decoders/PictureDecoders.h"

#include <QFile>

#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// libtiff's first complaint about the file, for the message; nothing reaches standard error.
struct TTiffComplaint
{
    // Filled through the pointer given to OpenTiffBytes; Damaged falls back to its own text while
    // this is empty and cuts it to 200 characters otherwise.
    QString First;
};

// Deleter for the unique_ptr, so the TIFF handle is closed on every early return.
struct TTiffCloser
{
    void operator()(TIFF *Tiff) const { TIFFClose(Tiff); }
};

// The Qt transformation that turns the stored rows upright; TOPLEFT and unknown values need none.
// For example, LEFTTOP stores the picture transposed, which FlipAndRotate90 undoes.
QImageIOHandler::Transformations FromTiffOrientation(int Orientation)
{
    switch (Orientation) {
    case ORIENTATION_TOPRIGHT: return QImageIOHandler::TransformationMirror;
    case ORIENTATION_BOTRIGHT: return QImageIOHandler::TransformationRotate180;
    case ORIENTATION_BOTLEFT: return QImageIOHandler::TransformationFlip;
    case ORIENTATION_LEFTTOP: return QImageIOHandler::TransformationFlipAndRotate90;
    case ORIENTATION_RIGHTTOP: return QImageIOHandler::TransformationRotate90;
    case ORIENTATION_RIGHTBOT: return QImageIOHandler::TransformationMirrorAndRotate90;
    case ORIENTATION_LEFTBOT: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

QString Damaged(const TTiffComplaint &Complaint, const char *Otherwise)
{
    return DamagedText(QStringLiteral("TIFF"), Complaint.First.isEmpty() ? QString::fromUtf8(Otherwise) : Complaint.First.left(200));
}

// Defaults are used for tags the file leaves out; Photometric has none and must be present.
struct THeader
{
    uint32_t Width = 0, Height = 0;
    uint16_t Bits = 1, Samples = 1, Photometric = 0, Planar = PLANARCONFIG_CONTIG, Format = SAMPLEFORMAT_UINT;
    uint16_t Orientation = ORIENTATION_TOPLEFT;
    bool Tiled = false;
    uint32_t TileWidth = 0, TileHeight = 0;
};

// libtiff's own RGBA reading, at 8 bits a channel: it takes separate planes and tiles of any
// size. It leaves the rows as stored when asked for the file's own orientation.
bool ReadRgba(TIFF *Tiff, const THeader &H, QImage &Image)
{
    // libtiff writes the raster straight into the image's bits, which works because 32-bit QImage
    // rows are exactly Width × 4 bytes with no padding.
    Image = QImage(int(H.Width), int(H.Height), QImage::Format_ARGB32_Premultiplied);
    if (Image.isNull())
        return false;
    auto *raster = reinterpret_cast<uint32_t *>(Image.bits());
    // Asking for the file's own orientation keeps the rows as stored; the last argument 0 makes
    // any read error end the reading.
    if (!TIFFReadRGBAImageOriented(Tiff, H.Width, H.Height, raster, H.Orientation, 0))
        return false;
    // libtiff packs R in the lowest byte, QImage B.
    const qsizetype count = qsizetype(H.Width) * H.Height;
    for (qsizetype i = 0; i < count; ++i) {
        const uint32_t p = raster[i];
        // Keeps alpha and green and swaps red and blue. For example, libtiff's 0xAABBGGRR becomes
        // 0xAARRGGBB, QRgb's order.
        raster[i] = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    }
    return true;
}

// CIE L*a*b* (D50) through Little CMS into sRGB: libtiff's own conversion leaves white cream.
bool ReadLab(TIFF *Tiff, const THeader &H, QImage &Image, QString &Failure, const TTiffComplaint &Complaint)
{
    Image = QImage(int(H.Width), int(H.Height), QImage::Format_RGB32);
    // TIFFScanlineSize gives 0 on failure, which leaves the buffer empty and is reported like a
    // failed allocation.
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(Tiff)));
    std::vector<uint8_t> lab(size_t(H.Width) * 3);
    if (Image.isNull() || row.empty()) {
        Failure = NoMemoryText();
        return false;
    }
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = labProfile && srgb ? cmsCreateTransform(labProfile, TYPE_Lab_8, srgb, TYPE_BGRA_8,
                                                                    INTENT_RELATIVE_COLORIMETRIC, 0)
                                                 : nullptr;
    // The profiles are closed as soon as the transform exists; the transform does not need them
    // afterwards.
    if (labProfile)
        cmsCloseProfile(labProfile);
    if (srgb)
        cmsCloseProfile(srgb);
    if (!transform) {
        Failure = UnsupportedText(QStringLiteral("TIFF"), QStringLiteral("in L*a*b* colours"));
        return false;
    }
    // TIFF's a* and b* are signed; the ICC encoding of them is offset by 128.
    const uint8_t offset = H.Photometric == PHOTOMETRIC_CIELAB ? 0x80 : 0;
    bool ok = true;
    for (uint32_t y = 0; y < H.Height && ok; ++y) {
        if (TIFFReadScanline(Tiff, row.data(), y, 0) < 0) {
            Failure = Damaged(Complaint, "its picture data cannot be read");
            ok = false;
            break;
        }
        for (uint32_t x = 0; x < H.Width; ++x) {
            // Samples past the third (such as alpha) are stepped over.
            const uint8_t *s = row.data() + size_t(x) * H.Samples;
            lab[3 * x] = s[0];
            lab[3 * x + 1] = uint8_t(s[1] ^ offset);
            lab[3 * x + 2] = uint8_t(s[2] ^ offset);
        }
        uchar *out = Image.scanLine(int(y));
        // TYPE_BGRA_8 lays bytes out as QRgb does in memory on little-endian machines, but the
        // transform does not set the alpha byte, so it is forced opaque below.
        cmsDoTransform(transform, lab.data(), out, H.Width);
        auto *px = reinterpret_cast<QRgb *>(out);
        for (uint32_t x = 0; x < H.Width; ++x)
            px[x] |= 0xFF000000u;
    }
    cmsDeleteTransform(transform);
    return ok;
}

// One sample of a row as a level of 0..255: integers of any depth up to 32 bits (packed from
// the high bit, as TIFF stores them; libtiff has put 16- and 32-bit ones in our byte order),
// floating point as 0..1.
struct TSampleReader
{
    const THeader &H;
    // The largest integer at the file's depth, for example 4095 at 12 bits. For floating point it
    // stays 1 and is not used.
    double Max = 1;

    explicit TSampleReader(const THeader &Header) : H(Header)
    {
        if (H.Format != SAMPLEFORMAT_IEEEFP)
            Max = double((uint64_t(1) << H.Bits) - 1);
    }

    int operator()(const uint8_t *Row, size_t Index) const
    {
        double v = 0;
        if (H.Format == SAMPLEFORMAT_IEEEFP) {
            if (H.Bits == 32) {
                float f;
                std::memcpy(&f, Row + Index * 4, 4);
                v = double(f);
            } else {
                std::memcpy(&v, Row + Index * 8, 8);
            }
            // NaN becomes black, and values outside 0..1 are clamped before scaling.
            v = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0) * 255;
        } else if (H.Bits == 16) {
            uint16_t s;
            std::memcpy(&s, Row + Index * 2, 2);
            v = double(s) * 255 / Max;
        } else if (H.Bits == 32) {
            uint32_t s;
            std::memcpy(&s, Row + Index * 4, 4);
            v = double(s) * 255 / Max;
        } else {
            // Bit-packed samples are read most significant bit first. For example, 12-bit sample 1
            // covers bits 12..23: the low nibble of byte 1 and all of byte 2.
            const size_t bit = Index * H.Bits;
            uint64_t s = 0;
            for (size_t b = bit; b < bit + H.Bits; ++b)
                s = (s << 1) | ((Row[b / 8] >> (7 - b % 8)) & 1u);
            v = double(s) * 255 / Max;
        }
        // Rounds to the nearest level: 2048 of 4095 gives 127.53, which becomes 128.
        return int(v + 0.5);
    }
};

bool ReadOddDepth(TIFF *Tiff, const THeader &H, QImage &Image, QString &Failure, const TTiffComplaint &Complaint)
{
    Image = QImage(int(H.Width), int(H.Height), QImage::Format_RGB32);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(Tiff)));
    if (Image.isNull() || row.empty()) {
        Failure = NoMemoryText();
        return false;
    }
    // Two samples mean grey plus an extra sample; only the first is drawn.
    const bool grey = H.Samples < 3;
    // Only grey is inverted; RGB samples are taken as they are.
    const bool invert = H.Photometric == PHOTOMETRIC_MINISWHITE;
    const TSampleReader sample(H);
    for (uint32_t y = 0; y < H.Height; ++y) {
        if (TIFFReadScanline(Tiff, row.data(), y, 0) < 0) {
            Failure = Damaged(Complaint, "its picture data cannot be read");
            return false;
        }
        auto *out = reinterpret_cast<QRgb *>(Image.scanLine(int(y)));
        for (uint32_t x = 0; x < H.Width; ++x) {
            const size_t first = size_t(x) * H.Samples;
            if (grey) {
                const int v = invert ? 255 - sample(row.data(), first) : sample(row.data(), first);
                out[x] = qRgb(v, v, v);
            } else {
                out[x] = qRgb(sample(row.data(), first), sample(row.data(), first + 1), sample(row.data(), first + 2));
            }
        }
    }
    return true;
}

} // namespace

TTiffOwnDecode DecodeTiffQtMisreads(const uchar *Data, qint64 Size)
{
    TTiffOwnDecode result;
    TTiffComplaint complaint;
    // An open failure is returned untaken, so Qt's reader produces the message.
    std::unique_ptr<TIFF, TTiffCloser> tiff(OpenTiffBytes(Data, Size, &complaint.First));
    if (!tiff)
        return result; // Qt's reader says what is wrong
    TIFF *t = tiff.get();
    THeader h;
    // Sizes that are missing, zero or above MaxPicturePixels are also left to Qt's reader.
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &h.Width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h.Height)
        || h.Width == 0 || h.Height == 0 || qint64(h.Width) * h.Height > MaxPicturePixels)
        return result;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &h.Bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &h.Samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &h.Planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &h.Format);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &h.Orientation);
    // Photometric has no default; a file without it is left to Qt's reader.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &h.Photometric))
        return result;
    h.Tiled = TIFFIsTiled(t);
    if (h.Tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &h.TileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &h.TileHeight);
    }
    // VOID samples are treated as unsigned integers.
    const bool integer = h.Format == SAMPLEFORMAT_UINT || h.Format == SAMPLEFORMAT_VOID;
    // ReadLab reads scanlines, so only 8-bit samples in contiguous strips qualify.
    const bool lab = (h.Photometric == PHOTOMETRIC_CIELAB || h.Photometric == PHOTOMETRIC_ICCLAB) && h.Bits == 8
                     && h.Samples >= 3 && h.Planar == PLANARCONFIG_CONTIG && !h.Tiled;
    // Other 16-bit integer layouts, with contiguous strips, stay with Qt's reader.
    const bool wideInParts = integer && h.Bits == 16
                             && (h.Planar == PLANARCONFIG_SEPARATE || h.Tiled)
                             && h.Photometric != PHOTOMETRIC_CIELAB && h.Photometric != PHOTOMETRIC_ICCLAB;
    // Qt's reader takes signed 8- and 16-bit samples as they are; other signed depths not.
    const bool standardDepth = h.Bits == 1 || h.Bits == 2 || h.Bits == 4 || h.Bits == 8 || h.Bits == 16;
    // For example, 12-bit unsigned, 32-bit float and 32-bit signed samples all land here.
    const bool oddDepth = (integer && !standardDepth) || h.Format == SAMPLEFORMAT_IEEEFP
                          || (h.Format == SAMPLEFORMAT_INT && h.Bits != 8 && h.Bits != 16);
    if (!lab && !wideInParts && !oddDepth)
        return result;
    // What libtiff's RGBA reading has no code for stays with Qt's reader and its message.
    char why[1024] = {};
    // Checked only for the RGBA path; the other two paths do not use libtiff's RGBA reading.
    if (wideInParts && !lab && !oddDepth && !TIFFRGBAImageOK(t, why))
        return result;

    // From here on the file is this code's, so any failure is reported through result.Failure.
    result.Taken = true;
    result.Orientation = FromTiffOrientation(h.Orientation);
    bool ok = false;
    if (lab) {
        ok = ReadLab(t, h, result.Image, result.Failure, complaint);
    } else if (wideInParts) {
        ok = ReadRgba(t, h, result.Image);
        if (!ok)
            result.Failure = result.Image.isNull() && complaint.First.isEmpty() ? NoMemoryText()
                                                                               : Damaged(complaint, "its picture data cannot be read");
    } else {
        // 24-bit integers are excluded; floating point must be single or double precision, as
        // TSampleReader reads only those.
        const bool readable = integer ? h.Bits >= 1 && h.Bits <= 32 && h.Bits != 24 : (h.Bits == 32 || h.Bits == 64);
        // ReadOddDepth handles contiguous strips of grey, grey with an extra sample, or RGB with
        // at least three samples.
        const bool layout = h.Planar == PLANARCONFIG_CONTIG && !h.Tiled
                            && (h.Samples == 1 || h.Samples == 2 || (h.Photometric == PHOTOMETRIC_RGB && h.Samples >= 3))
                            && (h.Photometric == PHOTOMETRIC_MINISBLACK || h.Photometric == PHOTOMETRIC_MINISWHITE
                                || h.Photometric == PHOTOMETRIC_RGB);
        // Signed samples reach this point only at depths other than 8 and 16, and are refused with
        // a message naming the depth.
        if (h.Format == SAMPLEFORMAT_INT || !readable || !layout)
            result.Failure = UnsupportedText(QStringLiteral("TIFF"), QStringLiteral("of %1-bit %2 samples")
                                                                         .arg(h.Bits)
                                                                         .arg(h.Format == SAMPLEFORMAT_INT ? QStringLiteral("signed")
                                                                              : h.Format == SAMPLEFORMAT_IEEEFP ? QStringLiteral("floating-point")
                                                                                                                : QStringLiteral("integer")));
        else
            ok = ReadOddDepth(t, h, result.Image, result.Failure, complaint);
    }
    // A partly read image is dropped, so a null Image with Taken set always comes with Failure.
    if (!ok)
        result.Image = QImage();
    return result;
}
