#include "imaging/decoders/PictureDecoders.h"

#include "imaging/decoders/FamilyDecoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Text may hold zero bytes: its whole length counts.
template <size_t N>
bool StartsWith(const uchar *Data, qint64 Size, qint64 At, const char (&Text)[N])
{
    const qint64 n = qint64(N) - 1;
    return At >= 0 && Size - At >= n && std::memcmp(Data + At, Text, size_t(n)) == 0;
}

bool IsTiff(const uchar *Data, qint64 Size)
{
    return Size >= 8 && (StartsWith(Data, Size, 0, "II*\0") || StartsWith(Data, Size, 0, "MM\0*"));
}

// A TIFF whose first directory holds the DNG version tag.
bool IsDng(const uchar *Data, qint64 Size)
{
    if (!IsTiff(Data, Size))
        return false;
    const bool big = Data[0] == 'M';
    const auto u16 = [&](qint64 at) { return big ? Be16(Data + at) : Le16(Data + at); };
    const auto u32 = [&](qint64 at) { return big ? Be32(Data + at) : Le32(Data + at); };
    const qint64 ifd = u32(4);
    if (ifd < 8 || ifd + 2 > Size)
        return false;
    const qint64 count = u16(ifd);
    for (qint64 i = 0; i < count && ifd + 2 + (i + 1) * 12 <= Size; ++i)
        if (u16(ifd + 2 + i * 12) == 0xC612)
            return true;
    return false;
}

// ISO base media files (HEIF, AVIF, Canon's CR3) name their kind in brands of the first box.
bool HasBrand(const uchar *Data, qint64 Size, const std::initializer_list<const char *> &Brands)
{
    if (Size < 16 || !StartsWith(Data, Size, 4, "ftyp"))
        return false;
    const qint64 boxSize = std::min<qint64>(Be32(Data), Size);
    for (qint64 at = 8; at + 4 <= boxSize; at += 4) {
        if (at == 12) // the minor version, not a brand
            continue;
        for (const char *brand : Brands)
            if (std::memcmp(Data + at, brand, 4) == 0)
                return true;
    }
    return false;
}

// Files that Qt's reader knows by their first bytes: never taken by extension.
bool IsForQtReader(const uchar *Data, qint64 Size)
{
    return StartsWith(Data, Size, 0, "\x89PNG") || StartsWith(Data, Size, 0, "\xFF\xD8\xFF")
           || StartsWith(Data, Size, 0, "GIF8") || StartsWith(Data, Size, 0, "BM")
           || (StartsWith(Data, Size, 0, "RIFF") && StartsWith(Data, Size, 8, "WEBP"));
}

const char *const RawExtensions[] = {"crw", "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf",
                                     "orf", "rw2", "pef", "srw", "raw", "rwl", "3fr", "erf", "kdc", "mrw"};

bool IsRawExtension(const QString &Extension)
{
    for (const char *r : RawExtensions)
        if (Extension == QLatin1String(r))
            return true;
    return false;
}

} // namespace

TPictureFamily DetectPictureFamily(const uchar *Data, qint64 Size, const QString &Extension)
{
    if (!Data || Size < 4)
        return TPictureFamily::None;
    if (StartsWith(Data, Size, 0, "8BPS"))
        return TPictureFamily::Psd;
    if (Le32(Data) == 0x3ADE68B1u)
        return TPictureFamily::Dcx;
    if (Size >= 128 && Data[0] == 0x0A && Data[1] <= 5 && Data[1] != 1 && Data[2] <= 1
        && (Data[3] == 1 || Data[3] == 2 || Data[3] == 4 || Data[3] == 8))
        return TPictureFamily::Pcx;
    if (StartsWith(Data, Size, 0, "RIFF") && StartsWith(Data, Size, 8, "ACON"))
        return TPictureFamily::Ani;
    if (StartsWith(Data, Size, 0, "\0\0\0\x0CjP  \r\n\x87\n") || StartsWith(Data, Size, 0, "\xFF\x4F\xFF\x51"))
        return TPictureFamily::Jpeg2000;
    if (HasBrand(Data, Size, {"crx "}))
        return TPictureFamily::CameraRaw;
    if (HasBrand(Data, Size, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif", "avis"}))
        return TPictureFamily::Heif;
    if (StartsWith(Data, Size, 0, "FUJIFILMCCD-RAW") || StartsWith(Data, Size, 6, "HEAPCCDR")
        || StartsWith(Data, Size, 0, "IIRO") || StartsWith(Data, Size, 0, "IIRS") || StartsWith(Data, Size, 0, "MMOR")
        || StartsWith(Data, Size, 0, "IIU\0") || (IsTiff(Data, Size) && StartsWith(Data, Size, 8, "CR\x02"))
        || IsDng(Data, Size))
        return TPictureFamily::CameraRaw;
    // The DICOM mark follows a preamble of any 128 bytes; a file that Qt's reader knows by its
    // first bytes is that kind, whatever lies at 128.
    if (StartsWith(Data, Size, 128, "DICM") && !IsForQtReader(Data, Size))
        return TPictureFamily::Dicom;
    if (Le32(Data) == 0x9AC6CDD7u)
        return TPictureFamily::Wmf;
    if (Size >= 18 && (Le16(Data) == 1 || Le16(Data) == 2) && Le16(Data + 2) == 9
        && (Le16(Data + 4) == 0x0100 || Le16(Data + 4) == 0x0300))
        return TPictureFamily::Wmf;
    if (Size >= 88 && Le32(Data) == 1 && StartsWith(Data, Size, 40, " EMF"))
        return TPictureFamily::Emf;
    if (Size >= 44 && StartsWith(Data, Size, Size - 18, "TRUEVISION-XFILE.\0"))
        return TPictureFamily::Tga;

    // Kinds without a magic number: the name decides, unless Qt's reader knows the content.
    if (IsForQtReader(Data, Size))
        return TPictureFamily::None;
    if (IsTiff(Data, Size))
        return IsRawExtension(Extension) ? TPictureFamily::CameraRaw : TPictureFamily::None;
    if (Extension == QLatin1String("tga") || Extension == QLatin1String("icb") || Extension == QLatin1String("vda")
        || Extension == QLatin1String("vst"))
        return TPictureFamily::Tga;
    if (Extension == QLatin1String("dcm") || Extension == QLatin1String("dicom"))
        return TPictureFamily::Dicom;
    if (IsRawExtension(Extension))
        return TPictureFamily::CameraRaw;
    return TPictureFamily::None;
}

QStringList DecoderFileExtensions()
{
    QStringList extensions = {
        QStringLiteral("wmf"), QStringLiteral("emf"),                                            // metafiles
        QStringLiteral("jp2"), QStringLiteral("j2k"), QStringLiteral("j2c"), QStringLiteral("jpc"), // JPEG 2000
        QStringLiteral("jpf"), QStringLiteral("jpx"),
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("hif"), QStringLiteral("avif"),
        QStringLiteral("dcm"), QStringLiteral("dicom"), QStringLiteral("psd"), QStringLiteral("pcx"),
        QStringLiteral("dcx"), QStringLiteral("tga"), QStringLiteral("icb"), QStringLiteral("vda"),
        QStringLiteral("vst"), QStringLiteral("ani"),
    };
    for (const char *r : RawExtensions)
        extensions << QLatin1String(r);
    return extensions;
}

QString PictureFamilyName(TPictureFamily Family)
{
    switch (Family) {
    case TPictureFamily::None: break;
    case TPictureFamily::Wmf: return QStringLiteral("WMF");
    case TPictureFamily::Emf: return QStringLiteral("EMF");
    case TPictureFamily::Jpeg2000: return QStringLiteral("JPEG 2000");
    case TPictureFamily::Heif: return QStringLiteral("HEIF");
    case TPictureFamily::CameraRaw: return QStringLiteral("camera raw");
    case TPictureFamily::Dicom: return QStringLiteral("DICOM");
    case TPictureFamily::Psd: return QStringLiteral("PSD");
    case TPictureFamily::Pcx: return QStringLiteral("PCX");
    case TPictureFamily::Dcx: return QStringLiteral("DCX");
    case TPictureFamily::Tga: return QStringLiteral("TGA");
    case TPictureFamily::Ani: return QStringLiteral("ANI");
    }
    return QStringLiteral("picture");
}

namespace {

TPictureInfo ReadInfoUnguarded(TPictureFamily Family, const uchar *Data, qint64 Size, double ScreenDpi)
{
    if (!Data || Size <= 0)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(PictureFamilyName(Family), QStringLiteral("it is empty")));
    switch (Family) {
    case TPictureFamily::None: break;
    case TPictureFamily::Wmf: return ReadWmfInfo(Data, Size, ScreenDpi);
    case TPictureFamily::Emf: return ReadEmfInfo(Data, Size, ScreenDpi);
    case TPictureFamily::Jpeg2000: return ReadJpeg2000Info(Data, Size);
    case TPictureFamily::Heif: return ReadHeifInfo(Data, Size);
    case TPictureFamily::CameraRaw: return ReadCameraRawInfo(Data, Size);
    case TPictureFamily::Dicom: return ReadDicomInfo(Data, Size);
    case TPictureFamily::Psd: return ReadPsdInfo(Data, Size);
    case TPictureFamily::Pcx: return ReadPcxInfo(Data, Size);
    case TPictureFamily::Tga: return ReadTgaInfo(Data, Size);
    case TPictureFamily::Ani: return ReadAniInfo(Data, Size);
    case TPictureFamily::Dcx: {
        qint64 offset = 0, length = 0;
        if (!DcxFirstPage(Data, Size, &offset, &length))
            return InfoFailure(TDecodeFailure::Damaged, DamagedText(QStringLiteral("DCX"), QStringLiteral("it has no page")));
        TPictureInfo info = ReadPcxInfo(Data + offset, length);
        if (info.Ok())
            info.MinimumFileBytes += offset;
        return info;
    }
    }
    return InfoFailure(TDecodeFailure::NotRecognised, QString());
}

} // namespace

TPictureInfo ReadPictureInfo(TPictureFamily Family, const uchar *Data, qint64 Size, double ScreenDpi)
{
    // The libraries behind the decoders allocate as they read headers too.
    try {
        return ReadInfoUnguarded(Family, Data, Size, ScreenDpi);
    } catch (const std::bad_alloc &) {
        return InfoFailure(TDecodeFailure::Unsupported, NoMemoryText());
    }
}

QString PixelLimitText(qint64 Width, qint64 Height)
{
    return QStringLiteral("the picture has %1 x %2 pixels (%3 megapixels); pictures of more than %4 megapixels are not loaded")
        .arg(Width)
        .arg(Height)
        .arg(qRound64(double(Width) * double(Height) / 1e6))
        .arg(MaxPicturePixels / 1'000'000);
}

QString TooShortText(qint64 Width, qint64 Height, qint64 FileBytes)
{
    return QStringLiteral("the file claims %1 x %2 pixels, which its %3 bytes cannot hold; it is damaged")
        .arg(Width)
        .arg(Height)
        .arg(FileBytes);
}

QString CheckPictureInfo(const TPictureInfo &Info, qint64 FileBytes)
{
    const qint64 w = Info.Size.width(), h = Info.Size.height();
    if (w * h > MaxPicturePixels)
        return PixelLimitText(w, h);
    if (FileBytes < Info.MinimumFileBytes)
        return TooShortText(w, h, FileBytes);
    return QString();
}

namespace {

TDecodedPicture DecodeUnguarded(TPictureFamily Family, const uchar *Data, qint64 Size, const TDecodeWish &Wish)
{
    const TPictureInfo info = ReadPictureInfo(Family, Data, Size, Wish.ScreenDpi);
    if (!info.Ok())
        return DecodeFailure(info.Failure, info.Why, info.Detail);
    const QString refused = CheckPictureInfo(info, Size);
    if (!refused.isEmpty())
        return DecodeFailure(TDecodeFailure::Damaged, refused);
    switch (Family) {
    case TPictureFamily::None: break;
    case TPictureFamily::Wmf:
    case TPictureFamily::Emf: {
        const QSize target = ScalableTargetSize(info.Size, Wish);
        if (qint64(target.width()) * target.height() > MaxPicturePixels)
            return DecodeFailure(TDecodeFailure::Unsupported, PixelLimitText(target.width(), target.height()));
        return Family == TPictureFamily::Wmf ? DecodeWmf(Data, Size, Wish) : DecodeEmf(Data, Size, Wish);
    }
    case TPictureFamily::Jpeg2000: return DecodeJpeg2000(Data, Size, Wish);
    case TPictureFamily::Heif: return DecodeHeif(Data, Size, Wish);
    case TPictureFamily::CameraRaw: return DecodeCameraRaw(Data, Size, Wish);
    case TPictureFamily::Dicom: return DecodeDicom(Data, Size);
    case TPictureFamily::Psd: return DecodePsd(Data, Size);
    case TPictureFamily::Pcx: return DecodePcx(Data, Size);
    case TPictureFamily::Tga: return DecodeTga(Data, Size);
    case TPictureFamily::Ani: return DecodeAni(Data, Size);
    case TPictureFamily::Dcx: {
        qint64 offset = 0, length = 0;
        DcxFirstPage(Data, Size, &offset, &length); // the info above found it
        TDecodedPicture page = DecodePcx(Data + offset, length);
        if (!page.Image.isNull() || page.Failure != TDecodeFailure::Damaged)
            return page;
        return DecodeFailure(TDecodeFailure::Damaged, page.Why.replace(QStringLiteral("PCX"), QStringLiteral("DCX")));
    }
    }
    return DecodeFailure(TDecodeFailure::NotRecognised, QString());
}

} // namespace

TDecodedPicture DecodePicture(TPictureFamily Family, const uchar *Data, qint64 Size, const TDecodeWish &Wish)
{
    // A picture larger than the memory left (a limit on the address space, a small machine)
    // ends the decode, not the program.
    try {
        return DecodeUnguarded(Family, Data, Size, Wish);
    } catch (const std::bad_alloc &) {
        return NoMemoryFailure();
    }
}

TEmbeddedColour ReadPictureColour(TPictureFamily Family, const uchar *Data, qint64 Size)
{
    TEmbeddedColour colour;
    if (!Data || Size <= 0)
        return colour;
    if (Family == TPictureFamily::Psd)
        colour.Icc = PsdIccProfile(Data, Size);
    else if (Family == TPictureFamily::Jpeg2000)
        colour.Icc = Jpeg2000IccProfile(Data, Size);
    else if (Family == TPictureFamily::Heif)
        colour = HeifColour(Data, Size);
    return colour;
}

TPictureInfo InfoFailure(TDecodeFailure Failure, const QString &Why, const QString &Detail)
{
    TPictureInfo info;
    info.Failure = Failure;
    info.Why = Why;
    info.Detail = Detail;
    return info;
}

TDecodedPicture DecodeFailure(TDecodeFailure Failure, const QString &Why, const QString &Detail)
{
    TDecodedPicture picture;
    picture.Failure = Failure;
    picture.Why = Why;
    picture.Detail = Detail;
    return picture;
}

QString NoMemoryText()
{
    return QStringLiteral("not enough memory for the picture");
}

TDecodedPicture NoMemoryFailure()
{
    return DecodeFailure(TDecodeFailure::Unsupported, NoMemoryText());
}

QString DamagedText(const QString &Kind, const QString &Detail)
{
    // Library messages may run over several lines; the user reads one.
    return QStringLiteral("the %1 file is damaged: %2").arg(Kind, Detail.simplified());
}

QString UnsupportedText(const QString &Kind, const QString &Detail)
{
    return Detail.isEmpty() ? QStringLiteral("%1 pictures are not supported on this system").arg(Kind)
                            : QStringLiteral("%1 pictures %2 are not supported on this system").arg(Kind, Detail);
}

QImage OpaqueImage(QImage Image)
{
    if (Image.format() != QImage::Format_ARGB32 && Image.format() != QImage::Format_RGB32)
        Image = Image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < Image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(Image.scanLine(y));
        for (int x = 0; x < Image.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    Image.reinterpretAsFormat(QImage::Format_RGB32);
    return Image;
}

QSize ScalableTargetSize(QSize Natural, const TDecodeWish &Wish)
{
    if (Wish.HintWidth < 1 || Wish.HintHeight < 1 || Natural.width() < 1 || Natural.height() < 1)
        return Natural;
    // The side that follows is rounded up, so a copy drawn from it is never short of a pixel.
    if (Wish.HintWidth > Wish.HintHeight)
        return QSize(Wish.HintWidth,
                     std::max(1, int(std::ceil(double(Wish.HintWidth) * Natural.height() / Natural.width() - 1e-9))));
    return QSize(std::max(1, int(std::ceil(double(Wish.HintHeight) * Natural.width() / Natural.height() - 1e-9))),
                 Wish.HintHeight);
}

int ReductionLevels(QSize Full, QSize Min, int MaxLevels)
{
    if (!Min.isValid() || Min.width() < 1 || Min.height() < 1)
        return 0;
    int levels = 0;
    while (levels < MaxLevels) {
        const qint64 divisor = qint64(1) << (levels + 1);
        const qint64 w = (Full.width() + divisor - 1) / divisor, h = (Full.height() + divisor - 1) / divisor;
        if (w < Min.width() || h < Min.height())
            break;
        ++levels;
    }
    return levels;
}
