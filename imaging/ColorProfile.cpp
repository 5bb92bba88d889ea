/*
 * Finds the colour space of a picture and converts pixels between ICC profiles with Little CMS.
 * PictureProfileOfBytes asks FindProfile for profile bytes. These come from the decoder's colour
 * data or from a parser chosen by the file's signature: JPEG APP2 chunks and EXIF, the PNG iCCP
 * chunk, the WebP ICCP chunk, or the TIFF tag. FromIcc accepts the bytes only if an RGB input
 * profile opens and a transform to sRGB can be built; otherwise the result is the default sRGB and
 * a log line. ConvertToSrgb and ConvertToOutput open both profiles and hand them to ConvertImage,
 * which transforms the pixels in place in bands of rows on several threads. Every Little CMS
 * profile and transform is held by a unique_ptr with a matching deleter, so early returns release
 * it.
 */
#include "imaging/ColorProfile.h"

#include "imaging/ParallelBands.h"
#include "imaging/TiffBytes.h"
#include "imaging/decoders/PictureDecoders.h"
#include "support/Logs.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace {

// Profiles larger than this are not read: real ones, LUT-based printer profiles included, stay
// well below, and a damaged length field must not make us allocate gigabytes.
constexpr qint64 MaxProfileBytes = 16 << 20;

// Deleter for TProfileHandle: closes the Little CMS profile when the handle goes out of scope.
struct TProfileCloser
{
    void operator()(void *Profile) const { cmsCloseProfile(Profile); }
};
using TProfileHandle = std::unique_ptr<void, TProfileCloser>;

// Deleter for TTransformHandle, so a transform is deleted on every path out of its scope.
struct TTransformDeleter
{
    void operator()(void *Transform) const { cmsDeleteTransform(Transform); }
};
using TTransformHandle = std::unique_ptr<void, TTransformDeleter>;

// Little CMS is called twice. The first call, with no buffer, reports the size; the second fills a
// buffer of that size. Returns empty on a null profile or on either failure.
QByteArray SaveProfile(cmsHPROFILE Profile)
{
    cmsUInt32Number size = 0;
    if (!Profile || !cmsSaveProfileToMem(Profile, nullptr, &size) || size == 0)
        return {};
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(Profile, data.data(), &size))
        return {};
    return data;
}

// Writes Text as the profile's English description, which ProfileDescription and the saved ICC
// data both show. The multi-language block is freed here after the write.
void SetDescription(cmsHPROFILE Profile, const char *Text)
{
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu)
        return;
    cmsMLUsetASCII(mlu, "en", "US", Text);
    cmsWriteTag(Profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// Reads the English description into a 256-byte buffer. A missing or blank one gives the generic
// "ICC profile".
QString ProfileDescription(cmsHPROFILE Profile)
{
    std::array<char, 256> text{};
    const cmsUInt32Number n = cmsGetProfileInfoASCII(Profile, cmsInfoDescription, "en", "US", text.data(), text.size());
    const QString description = n > 0 ? QString::fromLatin1(text.data()).trimmed() : QString();
    return description.isEmpty() ? QStringLiteral("ICC profile") : description;
}

// QImage's 32-bit pixels as bytes in memory.
constexpr cmsUInt32Number PixelType = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8;

// The sRGB profile's ICC bytes, built once on the first call; IccOrSrgb hands them out for the
// default profile.
const QByteArray &SrgbIcc()
{
    static const QByteArray icc = [] {
        TProfileHandle srgb(cmsCreate_sRGBProfile());
        return SaveProfile(srgb.get());
    }();
    return icc;
}

// ---- reading the profile out of a file --------------------------------------------------------

// What a file says about its colour space.
struct TFoundProfile
{
    QByteArray Icc;        // the embedded profile, when there is one
    bool ExifAdobe = false; // a JPEG's EXIF data names Adobe RGB
};

// Reads a 2-byte or 4-byte value in the file's byte order. Any count other than 2 reads 4 bytes.
quint32 Get(const uchar *p, int Bytes, bool Big)
{
    if (Bytes == 2)
        return Big ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    return Big ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

// The EXIF colour-space hint of Design rule for Camera File system cameras: ColorSpace 2, or
// "uncalibrated" (0xFFFF) with the interoperability index "R03", means Adobe RGB.
bool ExifSaysAdobeRgb(const uchar *Tiff, qint64 Size)
{
    if (Size < 8)
        return false;
    // 'MM' marks big-endian data and 'II' little-endian; anything else is not a TIFF header.
    const bool big = Tiff[0] == 'M';
    if (!(Tiff[0] == Tiff[1] && (Tiff[0] == 'M' || Tiff[0] == 'I')))
        return false;
    // The entries of the directory at Offset, as tag -> (type, count, value or offset field).
    struct TEntry { quint32 Type, Count, Field; qint64 At; };
    // Offsets are relative to the start of the TIFF header. At most 512 entries are read, and
    // reading stops at the end of the data. At is the position of the 4-byte value field. A
    // repeated tag keeps its last entry.
    auto entries = [&](quint32 Offset) {
        std::map<quint32, TEntry> result;
        if (qint64(Offset) + 2 > Size)
            return result;
        const quint32 n = Get(Tiff + Offset, 2, big);
        for (quint32 i = 0; i < n && i < 512; ++i) {
            const qint64 at = qint64(Offset) + 2 + qint64(i) * 12;
            if (at + 12 > Size)
                break;
            result[Get(Tiff + at, 2, big)] = {Get(Tiff + at + 2, 2, big), Get(Tiff + at + 4, 4, big),
                                              Get(Tiff + at + 8, 4, big), at + 8};
        }
        return result;
    };
    // The first directory's offset sits at byte 4. The EXIF directory is found through a pointer
    // entry in that directory, and the interoperability directory through one in the EXIF
    // directory.
    const auto ifd0 = entries(Get(Tiff + 4, 4, big));
    const auto exifAt = ifd0.find(0x8769);
    if (exifAt == ifd0.end())
        return false;
    const auto exif = entries(exifAt->second.Field);
    const auto space = exif.find(0xA001);
    if (space == exif.end())
        return false;
    // A 2-byte value is stored at the start of its value field, in either byte order.
    const quint32 colorSpace = Get(Tiff + space->second.At, 2, big);
    if (colorSpace == 2)
        return true;
    if (colorSpace != 0xFFFF)
        return false;
    const auto interopAt = exif.find(0xA005);
    if (interopAt == exif.end())
        return false;
    const auto interop = entries(interopAt->second.Field);
    const auto index = interop.find(0x0001);
    // Four bytes or fewer sit in the entry itself.
    return index != interop.end() && index->second.Count <= 4
           && std::equal(Tiff + index->second.At, Tiff + index->second.At + 3, "R03");
}

// Walks the JPEG markers from just after the start marker. Each segment's length counts its own
// two bytes but not the marker. An ICC chunk carries the 12-byte signature, then its sequence
// number (body[12]) and the chunk count (body[13]), then the profile data. The count is taken from
// the last chunk seen, and a repeated sequence number replaces the earlier chunk. The EXIF hint is
// kept once any EXIF segment names Adobe RGB.
TFoundProfile FromJpeg(const uchar *Data, qint64 Size)
{
    TFoundProfile found;
    std::map<int, QByteArray> chunks; // APP2 chunks by sequence number
    int chunkCount = 0;
    qint64 pos = 2;
    while (pos + 4 <= Size && Data[pos] == 0xFF) {
        const uchar marker = Data[pos + 1];
        if (marker == 0xFF) {
            // 0xFF fill bytes before a marker are skipped one at a time.
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // picture data: the profile comes before it
            break;
        const qint64 length = (qint64(Data[pos + 2]) << 8) | Data[pos + 3];
        if (length < 2 || pos + 2 + length > Size)
            break;
        const uchar *body = Data + pos + 4;
        const qint64 bodySize = length - 2;
        if (marker == 0xE2 && bodySize > 14 && std::equal(body, body + 12, "ICC_PROFILE\0")) {
            chunkCount = body[13];
            chunks[body[12]] = QByteArray(reinterpret_cast<const char *>(body + 14), bodySize - 14);
        } else if (marker == 0xE1 && bodySize > 6 && std::equal(body, body + 6, "Exif\0\0")) {
            found.ExifAdobe = found.ExifAdobe || ExifSaysAdobeRgb(body + 6, bodySize - 6);
        }
        pos += 2 + length;
    }
    // The chunks are numbered from 1 to their count; a missing one spoils the profile.
    if (chunkCount > 0 && int(chunks.size()) == chunkCount && chunks.begin()->first == 1
        && chunks.rbegin()->first == chunkCount)
        for (const auto &chunk : chunks)
            found.Icc += chunk.second;
    return found;
}

// Inflates in 64 KiB steps. It stops once the output passes MaxProfileBytes and returns empty
// unless the stream ended within that limit, so a broken or huge stream gives no profile.
QByteArray Inflate(const uchar *Data, qint64 Size)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    QByteArray out;
    z.next_in = const_cast<uchar *>(Data);
    z.avail_in = uInt(Size);
    int rc = Z_OK;
    std::array<char, 65536> buffer;
    while (rc == Z_OK && out.size() <= MaxProfileBytes) {
        z.next_out = reinterpret_cast<Bytef *>(buffer.data());
        z.avail_out = uInt(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer.data(), qsizetype(buffer.size() - z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && out.size() <= MaxProfileBytes ? out : QByteArray();
}

// Each PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, which
// makes 12 + length bytes; the walk starts after the 8-byte signature. Only chunks before the
// first IDAT are looked at.
TFoundProfile FromPng(const uchar *Data, qint64 Size)
{
    TFoundProfile found;
    qint64 pos = 8;
    while (pos + 12 <= Size) {
        const qint64 length = qFromBigEndian<quint32>(Data + pos);
        const uchar *type = Data + pos + 4;
        if (length > Size - pos - 12 || std::equal(type, type + 4, "IDAT"))
            break;
        if (std::equal(type, type + 4, "iCCP")) {
            const uchar *body = Data + pos + 8;
            const uchar *nameEnd = std::find(body, body + std::min<qint64>(length, 80), uchar(0));
            // For example, an 11-character name ends with its 0 at index 11. The method byte is at
            // 12, and the compressed profile starts at 13. That byte must be 0, and the name must
            // end within 80 bytes and inside the chunk.
            const qint64 at = nameEnd - body + 2; // name, its 0, the method byte
            if (nameEnd < body + length && at < length && body[at - 1] == 0)
                found.Icc = Inflate(body + at, length - at);
            break;
        }
        pos += 12 + length;
    }
    return found;
}

// Walks WebP chunks after the 12-byte RIFF header. Each has a fourcc and a little-endian size and
// is padded to an even length. For example, a size of 5 advances 8 + 5 + 1 = 14 bytes.
TFoundProfile FromWebp(const uchar *Data, qint64 Size)
{
    TFoundProfile found;
    qint64 pos = 12;
    while (pos + 8 <= Size) {
        const qint64 length = qFromLittleEndian<quint32>(Data + pos + 4);
        if (length > Size - pos - 8)
            break;
        if (std::equal(Data + pos, Data + pos + 4, "ICCP")) {
            found.Icc = QByteArray(reinterpret_cast<const char *>(Data + pos + 8), length);
            break;
        }
        pos += 8 + length + (length & 1);
    }
    return found;
}

// Reads the ICC tag through libtiff. A profile over MaxProfileBytes is ignored, and the TIFF is
// closed on every path after it opens.
TFoundProfile FromTiff(const uchar *Data, qint64 Size)
{
    TFoundProfile found;
    TIFF *tiff = OpenTiffBytes(Data, Size);
    if (!tiff)
        return found;
    uint32_t count = 0;
    void *data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0 && count <= MaxProfileBytes)
        found.Icc = QByteArray(static_cast<const char *>(data), qsizetype(count));
    TIFFClose(tiff);
    return found;
}

// A profile made from coded colour primaries and a transfer curve (ISO/IEC 23091-2, the
// "nclx" of HEIF and AVIF files); empty for sRGB and what viewers take as sRGB (BT.709, or
// unspecified), and for the curves of HDR pictures, which no print profile describes.
QByteArray NclxProfile(int Primaries, int Transfer)
{
    // A negative code counts as unspecified and is treated like sRGB.
    const bool srgbPrimaries = Primaries == 1 || Primaries == 2 || Primaries < 0;
    const bool srgbCurve = Transfer == 1 || Transfer == 2 || Transfer == 6 || Transfer == 13 || Transfer == 14
                           || Transfer == 15 || Transfer < 0 || Transfer == 16 || Transfer == 18;
    if (srgbPrimaries && srgbCurve)
        return {};
    // The defaults are the BT.709 primaries with a D65 white. Only code 11 replaces the white
    // point. An unlisted primaries code keeps the BT.709 set, under that name.
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const char *name = "BT.709";
    switch (Primaries) {
    case 5: primaries = {{0.64, 0.33, 1.0}, {0.29, 0.60, 1.0}, {0.15, 0.06, 1.0}}; name = "BT.601 (625 lines)"; break;
    case 6:
    case 7: primaries = {{0.630, 0.340, 1.0}, {0.310, 0.595, 1.0}, {0.155, 0.070, 1.0}}; name = "BT.601 (525 lines)"; break;
    case 9: primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}; name = "BT.2020"; break;
    case 11: primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}; white = {0.314, 0.351, 1.0}; name = "DCI-P3"; break;
    case 12: primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}; name = "Display P3"; break;
    default: break;
    }
    // Parametric curves of type 4: Y = (aX + b)^g for X >= d, else cX.
    cmsToneCurve *curve = nullptr;
    switch (Transfer) {
    // Transfer codes 4, 5 and 8 are pure power curves of 2.2, 2.8 and 1.0.
    case 4: curve = cmsBuildGamma(nullptr, 2.2); break;
    case 5: curve = cmsBuildGamma(nullptr, 2.8); break;
    case 8: curve = cmsBuildGamma(nullptr, 1.0); break;
    case 1: case 6: case 14: case 15: {
        // The BT.709 camera curve: the linear part has slope 1/4.5 below 0.081, and above it the
        // power is 1/0.45.
        const cmsFloat64Number p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
        break;
    }
    default: {
        // The sRGB curve, used for any other code that reaches here. For example, X = 0.5 gives
        // ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214, and X = 0.02, below 0.04045, gives 0.02 / 12.92 ≈
        // 0.0015.
        const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
        break;
    }
    }
    if (!curve)
        return {};
    cmsToneCurve *curves[3] = {curve, curve, curve};
    TProfileHandle profile(cmsCreateRGBProfile(&white, &primaries, curves));
    // The curve is freed only after the profile has been built from it.
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    SetDescription(profile.get(), name);
    return SaveProfile(profile.get());
}

// The profile of a picture that one of our decoders reads (PSD, JPEG 2000, HEIF).
TFoundProfile FromDecoder(const TEmbeddedColour &Colour)
{
    TFoundProfile found;
    // An embedded profile over MaxProfileBytes is dropped, and the coded primaries and transfer
    // curve are used in its place.
    found.Icc = Colour.Icc.size() <= MaxProfileBytes ? Colour.Icc : QByteArray();
    if (found.Icc.isEmpty())
        found.Icc = NclxProfile(Colour.Primaries, Colour.Transfer);
    return found;
}

// The decoder's colour data takes precedence over the bytes. Otherwise the format is recognised
// from its signature, and data of fewer than 12 bytes or of another kind gives an empty result.
TFoundProfile FindProfile(const uchar *data, qint64 size, const TEmbeddedColour *Decoded)
{
    if (Decoded)
        return FromDecoder(*Decoded);
    if (!data || size < 12)
        return {};
    if (data[0] == 0xFF && data[1] == 0xD8)
        return FromJpeg(data, size);
    if (std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return FromPng(data, size);
    if (std::equal(data, data + 4, "RIFF") && std::equal(data + 8, data + 12, "WEBP"))
        return FromWebp(data, size);
    if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))
        return FromTiff(data, size);
    return {};
}

} // namespace

// The checks run in order: data present, the profile opens, RGB, an input intent, then a transform
// to sRGB. The first failing check sets *Why, and the result is the default sRGB. On success the
// original bytes are kept, not a re-saved copy.
TColorProfile TColorProfile::FromIcc(const QByteArray &Icc, QString *Why)
{
    const auto fail = [Why](const QString &Reason) {
        if (Why)
            *Why = Reason;
        return TColorProfile();
    };
    if (Icc.isEmpty())
        return fail(QStringLiteral("no profile data"));
    TProfileHandle profile(cmsOpenProfileFromMem(Icc.constData(), cmsUInt32Number(Icc.size())));
    if (!profile)
        return fail(QStringLiteral("the profile is damaged"));
    if (cmsGetColorSpace(profile.get()) != cmsSigRgbData)
        return fail(QStringLiteral("the profile is not for RGB pictures"));
    // A profile of lookup tables may hold only the perceptual one (A2B0); Little CMS falls back
    // to it for the other intents.
    if (!cmsIsIntentSupported(profile.get(), INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT)
        && !cmsIsIntentSupported(profile.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT))
        return fail(QStringLiteral("the profile cannot describe a picture's colours"));
    // The proof that it is usable: the conversion to sRGB can be built from it. Built only to be
    // dropped, it is left unoptimised: optimising never decides whether a transform can be made.
    TProfileHandle srgb(cmsCreate_sRGBProfile());
    TTransformHandle transform(cmsCreateTransform(profile.get(), PixelType, srgb.get(), PixelType,
                                                  INTENT_RELATIVE_COLORIMETRIC,
                                                  cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE));
    if (!transform)
        return fail(QStringLiteral("the profile cannot be converted from"));
    TColorProfile result;
    result.FIcc = Icc;
    result.FDescription = ProfileDescription(profile.get());
    return result;
}

// Built once from the D65 white, the Adobe RGB primaries and a pure gamma of 563/256 = 2.19921875.
// It passes through FromIcc, so bytes that failed to build give the default sRGB.
TColorProfile TColorProfile::AdobeRgb()
{
    static const QByteArray icc = [] {
        // D65 white, the Adobe RGB (1998) primaries and its 563/256 gamma.
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
        cmsToneCurve *gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve *curves[3] = {gamma, gamma, gamma};
        TProfileHandle profile(cmsCreateRGBProfile(&white, &primaries, curves));
        cmsFreeToneCurve(gamma);
        if (!profile)
            return QByteArray();
        SetDescription(profile.get(), "Adobe RGB (1998)");
        return SaveProfile(profile.get());
    }();
    return FromIcc(icc);
}

QByteArray TColorProfile::IccOrSrgb() const
{
    return FIcc.isEmpty() ? SrgbIcc() : FIcc;
}

// An embedded profile that FromIcc rejects gives sRGB and a log line, and the EXIF Adobe hint is
// then not consulted. The hint counts only when no profile bytes were found.
TColorProfile PictureProfileOfBytes(const uchar *Data, qint64 Size, const TEmbeddedColour *DecoderColour, const QString &FileName)
{
    const TFoundProfile found = FindProfile(Data, Size, DecoderColour);
    if (!found.Icc.isEmpty()) {
        QString why;
        const TColorProfile profile = TColorProfile::FromIcc(found.Icc, &why);
        if (!profile.IsDefaultSrgb())
            return profile;
        WriteLog(QStringLiteral("ReadPictureProfile: the colour profile of \"%1\" is not used (%2); the picture is taken as sRGB")
                     .arg(FileName, why));
        return {};
    }
    if (found.ExifAdobe)
        return TColorProfile::AdobeRgb();
    return {};
}

namespace {

// Converts Image (RGB32 or ARGB32) from one profile into another in place, on every core.
bool ConvertImage(QImage &Image, void *From, void *To, cmsUInt32Number Intent, bool Bpc)
{
    if (Image.format() != QImage::Format_RGB32 && Image.format() != QImage::Format_ARGB32)
        return false;
    if (!From || !To)
        return false;
    // No cache: the one transform is used from several threads at once.
    TTransformHandle transform(cmsCreateTransform(From, PixelType, To, PixelType, Intent,
                                                  (Bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) | cmsFLAGS_COPY_ALPHA
                                                      | cmsFLAGS_NOCACHE));
    if (!transform)
        return false;
    const int height = Image.height();
    const int width = Image.width();
    uchar *bits = Image.bits(); // detaches before the threads write
    const qsizetype stride = Image.bytesPerLine();
    constexpr int RowsPerBand = 64;
    ForEachBand((height + RowsPerBand - 1) / RowsPerBand, [&](int band) {
        const int y0 = band * RowsPerBand;
        const int rows = std::min(RowsPerBand, height - y0);
        uchar *first = bits + y0 * stride;
        cmsDoTransformLineStride(transform.get(), first, first, cmsUInt32Number(width), cmsUInt32Number(rows),
                                 cmsUInt32Number(stride), cmsUInt32Number(stride), 0, 0);
    });
    return true;
}

// Empty ICC bytes stand for the default sRGB, so a built sRGB profile is opened for them.
TProfileHandle OpenProfile(const QByteArray &Icc)
{
    return TProfileHandle(Icc.isEmpty() ? cmsCreate_sRGBProfile()
                                        : cmsOpenProfileFromMem(Icc.constData(), cmsUInt32Number(Icc.size())));
}

} // namespace

// The default sRGB and a null image need no work and count as success.
bool ConvertToSrgb(QImage &Image, const TColorProfile &Profile)
{
    if (Profile.IsDefaultSrgb() || Image.isNull())
        return true;
    TProfileHandle from(OpenProfile(Profile.Icc()));
    TProfileHandle srgb(cmsCreate_sRGBProfile());
    return ConvertImage(Image, from.get(), srgb.get(), INTENT_RELATIVE_COLORIMETRIC, true);
}

// The output-side checks run first. FromIcc then also requires that the profile works as an input
// profile, and its reason is returned when it does not.
QString CheckOutputProfile(const QByteArray &Icc, TRenderingIntent Intent)
{
    TProfileHandle profile(cmsOpenProfileFromMem(Icc.constData(), cmsUInt32Number(Icc.size())));
    if (!profile)
        return QStringLiteral("it is no ICC profile, or a damaged one");
    if (cmsGetColorSpace(profile.get()) != cmsSigRgbData)
        return QStringLiteral("it is not for an RGB printer");
    if (!cmsIsIntentSupported(profile.get(), cmsUInt32Number(Intent), LCMS_USED_AS_OUTPUT))
        return QStringLiteral("it cannot take colours with this rendering intent");
    QString why;
    if (TColorProfile::FromIcc(Icc, &why).IsDefaultSrgb())
        return why;
    return QString();
}

// An inactive output gives false with the bitmap untouched, and an empty bitmap gives true. The
// resampler and draw mode are saved because the bitmap is replaced by a new TBitmap32 built from
// the image, and they are set again afterwards. The bitmap is refilled whether or not the
// conversion succeeded.
bool ConvertToOutput(TBitmap32 &Bitmap, const TColorProfile &Profile, const TOutputConversion &Output)
{
    if (!Output.Active())
        return false;
    if (Bitmap.Empty())
        return true;
    TProfileHandle from(OpenProfile(Profile.Icc()));
    TProfileHandle to(OpenProfile(Output.Icc));
    const TResampler resampler = Bitmap.Resampler;
    const TDrawMode mode = Bitmap.DrawMode;
    // Taken out of the bitmap, the pixels have one holder and are converted where they are,
    // not copied first: a large picture is never held twice.
    QImage image = Bitmap.Image();
    Bitmap = TBitmap32();
    const bool converted = ConvertImage(image, from.get(), to.get(), cmsUInt32Number(Output.Intent), Output.Bpc);
    Bitmap = TBitmap32(std::move(image));
    Bitmap.Resampler = resampler;
    Bitmap.DrawMode = mode;
    return converted;
}

// Follows ConvertToOutput: the bitmap is emptied, converted through the QImage overload, refilled
// and given back its settings. A failure only writes a log line, and the pixels are kept as they
// were.
void ConvertToSrgb(TBitmap32 &Bitmap, const TColorProfile &Profile)
{
    if (Profile.IsDefaultSrgb() || Bitmap.Empty())
        return;
    const TResampler resampler = Bitmap.Resampler;
    const TDrawMode mode = Bitmap.DrawMode;
    // Converted where the pixels are, as above.
    QImage image = Bitmap.Image();
    Bitmap = TBitmap32();
    if (!ConvertToSrgb(image, Profile))
        WriteLog(QStringLiteral("ConvertToSrgb: the picture could not be converted from \"%1\" to sRGB; its numbers are used as they are")
                     .arg(Profile.Description()));
    Bitmap = TBitmap32(std::move(image));
    Bitmap.Resampler = resampler;
    Bitmap.DrawMode = mode;
}
