/*
 * Registers the picture kinds handled outside Qt's own reader and runs the decode steps they
 * share. Kinds that only read a header are rows of a static table of function pointers. Each row
 * is wrapped in a TFamilyDecoder, whose Open gives a TFamilyOpened holding the row and the file
 * bytes. Camera raw and HEIF are TModuleDecoders that probe by marks and ask the decoder module
 * only when opened. PictureDecoders fixes the order in which FindPictureDecoder asks them: the
 * first content match wins, else the first name match. TOpenedPicture::Decode checks the info, the
 * limits and a stop request before calling the kind's own decode.
 */
#include "imaging/decoders/PictureDecoders.h"

#include "imaging/decoders/DecoderModule.h"
#include "imaging/decoders/FamilyDecoders.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Text may hold zero bytes: its whole length counts.
template <size_t N>
bool StartsWith(const uchar *Data, qint64 Size, qint64 At, const char (&Text)[N])
{
    // N counts the literal's closing zero, so n is the text's own length: "II*\0" gives 4,
    // embedded zero included. A negative At, or too few bytes after it, gives false instead of
    // reading past the data.
    const qint64 n = qint64(N) - 1;
    return At >= 0 && Size - At >= n && std::memcmp(Data + At, Text, size_t(n)) == 0;
}

bool IsTiff(const uchar *Data, qint64 Size)
{
    // Eight bytes are required because the first directory's offset follows the four-byte mark,
    // and IsDng reads it.
    return Data && Size >= 8 && (StartsWith(Data, Size, 0, "II*\0") || StartsWith(Data, Size, 0, "MM\0*"));
}

// A TIFF whose first directory holds the DNG version tag.
bool IsDng(const uchar *Data, qint64 Size)
{
    if (!IsTiff(Data, Size))
        return false;
    // The first byte fixes the byte order, and both lambdas read every later field in that order.
    const bool big = Data[0] == 'M';
    const auto u16 = [&](qint64 at) { return big ? Be16(Data + at) : Le16(Data + at); };
    const auto u32 = [&](qint64 at) { return big ? Be32(Data + at) : Le32(Data + at); };
    const qint64 ifd = u32(4);
    // The directory must lie past the 8-byte header, with room for its 2-byte entry count.
    if (ifd < 8 || ifd + 2 > Size)
        return false;
    const qint64 count = u16(ifd);
    // Entries are 12 bytes each, after the count. With ifd 8 they sit at 10, 22 and 34. The loop
    // stops at the count or at the first entry that would run past the end, so an inflated count
    // only scans the entries present.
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
    // The box size is the big-endian value at 0, clipped to the data. Brands are read in 4-byte
    // steps: the major brand at 8, then the compatible ones from 16. A size under 12 scans
    // nothing.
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

const char *const RawExtensions[] = {"crw", "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf",
                                     "orf", "rw2", "pef", "srw", "raw", "rwl", "3fr", "erf", "kdc", "mrw"};

// The comparison is exact against the lower-case list, so "CR2" does not match.
bool IsRawExtension(const QString &Extension)
{
    for (const char *r : RawExtensions)
        if (Extension == QLatin1String(r))
            return true;
    return false;
}


// ---- the kinds of our own decoders and of the small libraries, one row each ----------------------
//
// A kind whose open is no more than reading its header: the header is read once at the open,
// the decode reads the file's bytes.
struct TFamilyRow
{
    const char *Name;
    const char *Extensions; // separated by blanks
    // Receives the file's extension as well, so a row can answer ByName when the content has no
    // mark.
    TProbe (*Probe)(const uchar *Data, qint64 Size, const QString &Extension);
    // ScreenDpi is passed on only by the WMF and EMF rows; the others ignore it.
    TPictureInfo (*Info)(const uchar *Data, qint64 Size, double ScreenDpi);
    TDecodedPicture (*Decode)(const uchar *Data, qint64 Size, const TDecodeWish &Wish, TDecodeContext &Context);
    QByteArray (*Icc)(const uchar *Data, qint64 Size); // may be null
    // When set, Decode sizes the result from the wish's hint through ScalableTargetSize and
    // applies the pixel limit to that target.
    bool Scalable;
};

// Keeps the row by reference and the file bytes by pointer, without copying either. The bytes must
// therefore stay valid until the last decode, and the row must outlive the object; the rows are
// static table entries.
class TFamilyOpened final : public TOpenedPicture
{
public:
    TFamilyOpened(const TFamilyRow &Row, const uchar *Data, qint64 Size, double ScreenDpi) : FRow(Row), FData(Data), FSize(Size)
    {
        // Decode compares this length against the info's MinimumFileBytes.
        FFileBytes = Size;
        try {
            // Null or empty data yields a Damaged info without calling the row's reader.
            FInfo = !Data || Size <= 0 ? InfoFailure(TDecodeFailure::Damaged, DamagedText(QLatin1String(Row.Name), QStringLiteral("it is empty")))
                                       : Row.Info(Data, Size, ScreenDpi);
        } catch (const std::bad_alloc &) {
            // A library that reads the whole file to learn its size may run out of memory there.
            FInfo = InfoFailure(TDecodeFailure::NoMemory, NoMemoryText());
        }
    }
    TEmbeddedColour Colour() const override
    {
        TEmbeddedColour colour;
        // A profile is asked for only when the row has a reader for one and the header was read;
        // otherwise the colour is left empty.
        if (FRow.Icc && FInfo.Ok())
            colour.Icc = FRow.Icc(FData, FSize);
        return colour;
    }

protected:
    TDecodedPicture DecodeOpened(const TDecodeWish &Wish, TDecodeContext &Context) override
    {
        return FRow.Decode(FData, FSize, Wish, Context);
    }
    bool Scalable() const override { return FRow.Scalable; }

private:
    const TFamilyRow &FRow;
    const uchar *FData;
    qint64 FSize;
};

class TFamilyDecoder final : public TPictureDecoder
{
public:
    explicit TFamilyDecoder(const TFamilyRow &Row) : FRow(Row) {}
    QString Name() const override { return QLatin1String(FRow.Name); }
    // Blanks separate entries, so "jp2 j2k j2c" gives three.
    QStringList Extensions() const override { return QString::fromLatin1(FRow.Extensions).split(QLatin1Char(' '), Qt::SkipEmptyParts); }
    TProbe Probe(const uchar *Data, qint64 Size, const QString &Extension) const override
    {
        // Fewer than 4 bytes answers No before the row is asked, so every row probe may read 4
        // bytes, as the DCX probe's Le32 does.
        return Data && Size >= 4 ? FRow.Probe(Data, Size, Extension) : TProbe::No;
    }
    std::unique_ptr<TOpenedPicture> Open(const uchar *Data, qint64 Size, double ScreenDpi) const override
    {
        return std::make_unique<TFamilyOpened>(FRow, Data, Size, ScreenDpi);
    }
    bool Scalable() const override { return FRow.Scalable; }

private:
    const TFamilyRow &FRow;
};

TProbe Content(bool Match) { return Match ? TProbe::ByContent : TProbe::No; }

// The first page of a DCX file, read as the PCX it is.
TPictureInfo ReadDcxInfo(const uchar *Data, qint64 Size)
{
    // The PCX minimum counts from the page's start, so the page offset is added. Offset 1024 and a
    // page minimum of 5006 require a 6030-byte file.
    qint64 offset = 0, length = 0;
    if (!DcxFirstPage(Data, Size, &offset, &length))
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(QStringLiteral("DCX"), QStringLiteral("it has no page")));
    TPictureInfo info = ReadPcxInfo(Data + offset, length);
    if (info.Ok())
        info.MinimumFileBytes += offset;
    return info;
}

TDecodedPicture DecodeDcx(const uchar *Data, qint64 Size, TDecodeContext &Context)
{
    qint64 offset = 0, length = 0;
    // The result is ignored: a file with no page fails at the open with "it has no page", and
    // Decode returns that failure without calling here.
    DcxFirstPage(Data, Size, &offset, &length); // the open found it
    TDecodedPicture page = DecodePcx(Data + offset, length, Context);
    // Only a Damaged failure is rewritten, so its text names DCX rather than PCX; a picture or any
    // other failure passes unchanged.
    if (!page.Image.isNull() || page.Failure != TDecodeFailure::Damaged)
        return page;
    return DecodeFailure(TDecodeFailure::Damaged, page.Why.replace(QStringLiteral("PCX"), QStringLiteral("DCX")));
}

// Position in this table does not set the probe order; PictureDecoders picks rows by name.
const TFamilyRow FamilyRows[] = {
    {"PSD", "psd",
     [](const uchar *d, qint64 n, const QString &) { return Content(StartsWith(d, n, 0, "8BPS")); },
     [](const uchar *d, qint64 n, double) { return ReadPsdInfo(d, n); },
     [](const uchar *d, qint64 n, const TDecodeWish &, TDecodeContext &c) { return DecodePsd(d, n, c); }, PsdIccProfile, false},
    {"DCX", "dcx",
     [](const uchar *d, qint64, const QString &) { return Content(Le32(d) == 0x3ADE68B1u); },
     [](const uchar *d, qint64 n, double) { return ReadDcxInfo(d, n); },
     [](const uchar *d, qint64 n, const TDecodeWish &, TDecodeContext &c) { return DecodeDcx(d, n, c); }, nullptr, false},
    {"PCX", "pcx",
     [](const uchar *d, qint64 n, const QString &) {
         // Stricter than ReadHeader, which does not look at byte 1. The plane count is not checked
         // here; an unlisted one fails later as Unsupported.
         return Content(n >= 128 && d[0] == 0x0A && d[1] <= 5 && d[1] != 1 && d[2] <= 1
                        && (d[3] == 1 || d[3] == 2 || d[3] == 4 || d[3] == 8));
     },
     [](const uchar *d, qint64 n, double) { return ReadPcxInfo(d, n); },
     [](const uchar *d, qint64 n, const TDecodeWish &, TDecodeContext &c) { return DecodePcx(d, n, c); }, nullptr, false},
    {"ANI", "ani",
     [](const uchar *d, qint64 n, const QString &) { return Content(StartsWith(d, n, 0, "RIFF") && StartsWith(d, n, 8, "ACON")); },
     [](const uchar *d, qint64 n, double) { return ReadAniInfo(d, n); },
     [](const uchar *d, qint64 n, const TDecodeWish &, TDecodeContext &) { return DecodeAni(d, n); }, nullptr, false},
    {"JPEG 2000", "jp2 j2k j2c jpc jpf jpx",
     [](const uchar *d, qint64 n, const QString &) {
         // StartsWith counts the zero bytes inside the first mark, so all twelve bytes must match.
         return Content(StartsWith(d, n, 0, "\0\0\0\x0CjP  \r\n\x87\n") || StartsWith(d, n, 0, "\xFF\x4F\xFF\x51"));
     },
     [](const uchar *d, qint64 n, double) { return ReadJpeg2000Info(d, n); },
     [](const uchar *d, qint64 n, const TDecodeWish &w, TDecodeContext &) { return DecodeJpeg2000(d, n, w); }, Jpeg2000IccProfile, false},
    // HEIF and camera raw are decoders of their own, between these rows (see PictureDecoders()).
    {"DICOM", "dcm dicom",
     [](const uchar *d, qint64 n, const QString &e) {
         // The DICOM mark follows a preamble of any 128 bytes; a file that Qt's reader knows by
         // its first bytes is that kind, whatever lies at 128.
         if (StartsWith(d, n, 128, "DICM") && !IsForQtReader(d, n))
             return TProbe::ByContent;
         // A name match is refused when the bytes belong to Qt's reader or are a TIFF: a PNG named
         // "x.dcm" is not claimed.
         return (e == QLatin1String("dcm") || e == QLatin1String("dicom")) && !IsForQtReader(d, n) && !IsTiff(d, n) ? TProbe::ByName
                                                                                                                     : TProbe::No;
     },
     [](const uchar *d, qint64 n, double) {
         const TDecoderModule *m = DecoderModule();
         // With no module, the info fails with a text naming the kind, and the decode lambda is
         // never reached.
         return m ? m->ReadDicomInfo(d, n) : DecoderModuleMissing(QStringLiteral("DICOM"));
     },
     // The open read the header through the module: it is loaded.
     [](const uchar *d, qint64 n, const TDecodeWish &, TDecodeContext &c) { return DecoderModule()->DecodeDicom(d, n, c); }, nullptr,
     false},
    {"WMF", "wmf",
     [](const uchar *d, qint64 n, const QString &) {
         // Either the 32-bit mark at 0 or, in at least 18 bytes, a plain header whose first three
         // 16-bit fields take the listed values.
         return Content(Le32(d) == 0x9AC6CDD7u
                        || (n >= 18 && (Le16(d) == 1 || Le16(d) == 2) && Le16(d + 2) == 9 && (Le16(d + 4) == 0x0100 || Le16(d + 4) == 0x0300)));
     },
     [](const uchar *d, qint64 n, double dpi) {
         const TDecoderModule *m = DecoderModule();
         return m ? m->ReadWmfInfo(d, n, dpi) : DecoderModuleMissing(QStringLiteral("WMF"));
     },
     [](const uchar *d, qint64 n, const TDecodeWish &w, TDecodeContext &) { return DecoderModule()->DecodeWmf(d, n, w); }, nullptr, true},
    {"EMF", "emf",
     [](const uchar *d, qint64 n, const QString &) { return Content(n >= 88 && Le32(d) == 1 && StartsWith(d, n, 40, " EMF")); },
     [](const uchar *d, qint64 n, double dpi) {
         const TDecoderModule *m = DecoderModule();
         return m ? m->ReadEmfInfo(d, n, dpi) : DecoderModuleMissing(QStringLiteral("EMF"));
     },
     [](const uchar *d, qint64 n, const TDecodeWish &w, TDecodeContext &) { return DecoderModule()->DecodeEmf(d, n, w); }, nullptr, true},
    {"TGA", "tga icb vda vst",
     [](const uchar *d, qint64 n, const QString &e) {
         // The mark must be the file's last 18 bytes, closing zero included.
         if (n >= 44 && StartsWith(d, n, n - 18, "TRUEVISION-XFILE.\0"))
             return TProbe::ByContent;
         const bool named = e == QLatin1String("tga") || e == QLatin1String("icb") || e == QLatin1String("vda") || e == QLatin1String("vst");
         return named && !IsForQtReader(d, n) && !IsTiff(d, n) ? TProbe::ByName : TProbe::No;
     },
     [](const uchar *d, qint64 n, double) { return ReadTgaInfo(d, n); },
     [](const uchar *d, qint64 n, const TDecodeWish &, TDecodeContext &) { return DecodeTga(d, n); }, nullptr, false},
};

// A kind whose open gives an opened picture of the decoder module's own (HEIF, camera raw): known
// here by its name, extensions and magic bytes, so that probing a file never loads the module.
class TModuleDecoder final : public TPictureDecoder
{
public:
    using TOpen = std::unique_ptr<TOpenedPicture> (*TDecoderModule::*)(const uchar *, qint64);
    using TProbeOf = TProbe (*)(const uchar *, qint64, const QString &);
    // Open is a member of TDecoderModule, called on whatever module DecoderModule returns.
    TModuleDecoder(const char *Name, const QStringList &Extensions, TProbeOf Probe, TOpen Open)
        : FName(Name), FExtensions(Extensions), FProbe(Probe), FOpen(Open)
    {
    }
    QString Name() const override { return QLatin1String(FName); }
    QStringList Extensions() const override { return FExtensions; }
    TProbe Probe(const uchar *Data, qint64 Size, const QString &Extension) const override { return FProbe(Data, Size, Extension); }
    // The screen resolution is unused for these kinds.
    std::unique_ptr<TOpenedPicture> Open(const uchar *Data, qint64 Size, double) const override
    {
        const TDecoderModule *module = DecoderModule();
        if (!module)
            return std::make_unique<TNotOpened>(DecoderModuleMissing(Name()));
        try {
            // Running out of memory inside the module's open becomes a NoMemory failure instead of
            // escaping.
            return (module->*FOpen)(Data, Size);
        } catch (const std::bad_alloc &) {
            return std::make_unique<TNotOpened>(InfoFailure(TDecodeFailure::NoMemory, NoMemoryText()));
        }
    }

private:
    // A picture whose decoder is not there.
    class TNotOpened final : public TOpenedPicture
    {
    public:
        explicit TNotOpened(const TPictureInfo &Info) { FInfo = Info; }

    protected:
        TDecodedPicture DecodeOpened(const TDecodeWish &, TDecodeContext &) override
        {
            // Returns the stored failure unchanged, detail included.
            return DecodeFailure(FInfo.Failure, FInfo.Why, FInfo.Detail);
        }
    };

    // Points to the string literals given at construction in PictureDecoders, which last for the
    // program's run.
    const char *FName;
    QStringList FExtensions;
    TProbeOf FProbe;
    TOpen FOpen;
};

// Finds a row by exact name; an unknown name aborts the program.
const TFamilyRow &RowNamed(const char *Name)
{
    for (const TFamilyRow &row : FamilyRows)
        if (std::strcmp(row.Name, Name) == 0)
            return row;
    std::abort(); // a name of the table above
}

} // namespace

// Marks of the kinds left to Qt's own reader. Two bytes "BM" suffice, so any file opening with
// those letters is kept from the by-name kinds and from DICOM's content match.
bool IsForQtReader(const uchar *Data, qint64 Size)
{
    return Data
           && (StartsWith(Data, Size, 0, "\x89PNG") || StartsWith(Data, Size, 0, "\xFF\xD8\xFF") || StartsWith(Data, Size, 0, "GIF8")
               || StartsWith(Data, Size, 0, "BM") || (StartsWith(Data, Size, 0, "RIFF") && StartsWith(Data, Size, 8, "WEBP")));
}

bool IsTiffData(const uchar *Data, qint64 Size)
{
    return IsTiff(Data, Size);
}

QStringList CameraRawExtensions()
{
    QStringList extensions;
    for (const char *r : RawExtensions)
        extensions << QLatin1String(r);
    return extensions;
}

TProbe ProbeCameraRaw(const uchar *Data, qint64 Size, const QString &Extension)
{
    // Content marks include a TIFF with "CR\x02" at byte 8 and a TIFF carrying the DNG tag. A CR3
    // is found by its "crx " brand.
    if (HasBrand(Data, Size, {"crx "}) || StartsWith(Data, Size, 0, "FUJIFILMCCD-RAW") || StartsWith(Data, Size, 6, "HEAPCCDR")
        || StartsWith(Data, Size, 0, "IIRO") || StartsWith(Data, Size, 0, "IIRS") || StartsWith(Data, Size, 0, "MMOR")
        || StartsWith(Data, Size, 0, "IIU\0") || (IsTiff(Data, Size) && StartsWith(Data, Size, 8, "CR\x02")) || IsDng(Data, Size))
        return TProbe::ByContent;
    // A TIFF-based raw has no mark of its own: its name decides, unless Qt's reader knows the
    // content.
    return IsRawExtension(Extension) && !IsForQtReader(Data, Size) ? TProbe::ByName : TProbe::No;
}

TProbe ProbeHeif(const uchar *Data, qint64 Size)
{
    return HasBrand(Data, Size, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif", "avis"})
               ? TProbe::ByContent
               : TProbe::No;
}

const std::vector<const TPictureDecoder *> &PictureDecoders()
{
    // Built once on the first call, as function-local statics. Each keeps a reference to its row
    // in the static table.
    static const TFamilyDecoder psd(RowNamed("PSD")), dcx(RowNamed("DCX")), pcx(RowNamed("PCX")), ani(RowNamed("ANI")),
        jpeg2000(RowNamed("JPEG 2000")), dicom(RowNamed("DICOM")), wmf(RowNamed("WMF")), emf(RowNamed("EMF")), tga(RowNamed("TGA"));
    // Asked in this order; a Canon CR3 is an ISO base media file as HEIF is, so raw goes first.
    static const TModuleDecoder raw("camera raw", CameraRawExtensions(), ProbeCameraRaw, &TDecoderModule::OpenCameraRaw);
    static const TModuleDecoder heif(
        "HEIF", {QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("hif"), QStringLiteral("avif")},
        [](const uchar *d, qint64 n, const QString &) { return ProbeHeif(d, n); }, &TDecoderModule::OpenHeif);
    // FindPictureDecoder stops at the first content match in this order. A kind earlier in the
    // list therefore wins when two would match.
    static const std::vector<const TPictureDecoder *> all = {&psd, &dcx, &pcx, &ani, &jpeg2000, &raw, &heif, &dicom, &wmf, &emf, &tga};
    return all;
}

const TPictureDecoder *FindPictureDecoder(const uchar *Data, qint64 Size, const QString &Extension)
{
    // Under 4 bytes no decoder is asked, matching the 4-byte floor in TFamilyDecoder::Probe.
    if (!Data || Size < 4)
        return nullptr;
    const TPictureDecoder *byName = nullptr;
    for (const TPictureDecoder *decoder : PictureDecoders()) {
        const TProbe probe = decoder->Probe(Data, Size, Extension);
        if (probe == TProbe::ByContent)
            return decoder;
        // Only the first name match is kept, and any later content match still wins. A file named
        // "x.dcm" holding a TGA footer gets ByName from DICOM, then ByContent from TGA, so TGA is
        // chosen.
        if (probe == TProbe::ByName && !byName)
            byName = decoder;
    }
    return byName;
}

const TPictureDecoder *PictureDecoderNamed(const QString &Name)
{
    for (const TPictureDecoder *decoder : PictureDecoders())
        if (decoder->Name() == Name)
            return decoder;
    return nullptr;
}

QStringList DecoderFileExtensions()
{
    QStringList extensions;
    for (const TPictureDecoder *decoder : PictureDecoders())
        extensions << decoder->Extensions();
    return extensions;
}

QString PixelLimitText(qint64 Width, qint64 Height)
{
    // Megapixels are rounded to the nearest whole number, and the limit is divided as an integer.
    // For example, 12000 x 9000 shows as 108 megapixels.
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
    // Sides are widened to 64 bits before multiplying, so large sides cannot overflow the product.
    const qint64 w = Info.Size.width(), h = Info.Size.height();
    // The pixel limit is tested before the file length. An empty result means both checks passed.
    if (w * h > MaxPicturePixels)
        return PixelLimitText(w, h);
    if (FileBytes < Info.MinimumFileBytes)
        return TooShortText(w, h, FileBytes);
    return QString();
}

TDecodedPicture TOpenedPicture::Decode(const TDecodeWish &Wish, TDecodeContext &Context)
{
    // A failed open is reported again on every decode, with its detail.
    if (!FInfo.Ok())
        return DecodeFailure(FInfo.Failure, FInfo.Why, FInfo.Detail);
    // A picture larger than the memory left (a limit on the address space, a small machine)
    // ends the decode, not the program.
    try {
        // FFileBytes is the length given at the open. For a DCX this is the whole file, checked
        // against the minimum that already includes the page offset.
        const QString refused = CheckPictureInfo(FInfo, FFileBytes);
        if (!refused.isEmpty())
            return DecodeFailure(TDecodeFailure::Damaged, refused);
        if (Scalable()) {
            // Scalable kinds can be asked for more pixels than their natural size, so the target
            // gets its own limit. This is reported as Unsupported, not Damaged.
            const QSize target = ScalableTargetSize(FInfo.Size, Wish);
            if (qint64(target.width()) * target.height() > MaxPicturePixels)
                return DecodeFailure(TDecodeFailure::Unsupported, PixelLimitText(target.width(), target.height()));
        }
        if (Context.StopRequested())
            return StoppedFailure();
        // The stop request is checked once more just before the kind's own decode, which may also
        // check it itself.
        TDecodedPicture decoded = DecodeOpened(Wish, Context);
        // A decoder that returns neither a picture nor a failure is reported as damaged, with no
        // text.
        if (decoded.Image.isNull() && decoded.Failure == TDecodeFailure::None)
            return DecodeFailure(TDecodeFailure::Damaged, QString());
        return decoded;
    } catch (const std::bad_alloc &) {
        return NoMemoryFailure();
    }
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
    return DecodeFailure(TDecodeFailure::NoMemory, NoMemoryText());
}

QString StoppedText()
{
    return QStringLiteral("the load was stopped");
}

TDecodedPicture StoppedFailure()
{
    return DecodeFailure(TDecodeFailure::Stopped, StoppedText());
}

QString DamagedText(const QString &Kind, const QString &Detail)
{
    // Library messages may run over several lines; the user reads one.
    return QStringLiteral("the %1 file is damaged: %2").arg(Kind, Detail.simplified());
}

QString UnsupportedText(const QString &Kind, const QString &Detail)
{
    // An empty detail drops the middle phrase: "PSD pictures are not supported on this system".
    return Detail.isEmpty() ? QStringLiteral("%1 pictures are not supported on this system").arg(Kind)
                            : QStringLiteral("%1 pictures %2 are not supported on this system").arg(Kind, Detail);
}

// Other formats are first converted to ARGB32. Every alpha byte is then set to 255, and the image
// is relabelled RGB32 without a second conversion. The image is taken by value, so the caller's
// copy is untouched by the loop.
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
    // A missing hint or an empty natural size returns the natural size.
    if (Wish.HintWidth < 1 || Wish.HintHeight < 1 || Natural.width() < 1 || Natural.height() < 1)
        return Natural;
    // The side that follows is rounded up, so a copy drawn from it is never short of a pixel.
    if (Wish.HintWidth > Wish.HintHeight)
        return QSize(Wish.HintWidth,
                     std::max(1, int(std::ceil(double(Wish.HintWidth) * Natural.height() / Natural.width() - 1e-9))));
    return QSize(std::max(1, int(std::ceil(double(Wish.HintHeight) * Natural.width() / Natural.height() - 1e-9))),
                 Wish.HintHeight);
}

// Counts how many halvings, each rounded up, keep both sides at or above Min, up to MaxLevels. For
// example, Full 1000 x 600 with Min 200 x 200 allows 500 x 300 but not 250 x 150, giving 1. An
// invalid or empty Min gives 0.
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
