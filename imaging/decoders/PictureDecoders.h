#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// The picture kinds that Qt's image reader does not read, each with its decoder: a maintained
// library where one exists, our own small decoder where none does. Every entry point works on
// the file's bytes in memory, so a fuzzer can feed them exactly as a file would come.

enum class TPictureFamily {
    None,      // not one of ours: Qt's reader (JPEG, PNG, TIFF, BMP, GIF, WebP, ICO …)
    Wmf,       // Windows metafile, drawn through libwmf
    Emf,       // enhanced metafile, drawn through libemf2svg
    Jpeg2000,  // JP2 file or bare J2K codestream, OpenJPEG
    Heif,      // HEIC, HEIF and AVIF, libheif
    CameraRaw, // camera raw files, LibRaw
    Dicom,     // DICOM, GDCM
    Psd,       // Photoshop document, its flattened composite (ours)
    Pcx,       // PCX (ours)
    Dcx,       // multi-page PCX, its first page (ours)
    Tga,       // Truevision TGA (ours)
    Ani,       // animated cursor, its first frame through Qt's ICO reader (ours)
};

// What went wrong, in the words the user reads.
enum class TDecodeFailure {
    None,
    NotRecognised, // the name says this kind, the content is none of it: another reader may know it
    Damaged,       // the kind is known and the file breaks its rules
    Unsupported,   // a valid file of a variant (or a kind) this system cannot read
};

// The most pixels a picture may have: a 200-megapixel camera photo passes, and the decoded
// picture (4 bytes a pixel) still fits the memory of an ordinary computer.
constexpr qint64 MaxPicturePixels = 250'000'000;

struct TPictureInfo
{
    QSize Size;                  // upright, as a full decode gives it
    qint64 MinimumFileBytes = 0; // a file this short cannot hold Size's pixels: it is damaged; 0: no bound
    TDecodeFailure Failure = TDecodeFailure::None;
    QString Why; // with a failure: one user-facing sentence part ("the TGA file is damaged: …")
    QString Detail; // with a failure: the library's own words, for the diagnostic log only
    bool Ok() const { return Failure == TDecodeFailure::None; }
};

// How large the caller wants the picture.
struct TDecodeWish
{
    // Upright. The decoder may deliver any size at or above this in both sides where that is
    // cheaper (a reduced resolution level, a half-size raw decode); invalid: the full picture.
    QSize MinSize;
    // The caller's size hint as given; a metafile is drawn at a size made from it. A side below
    // 1: no hint, the metafile's own size at ScreenDpi.
    int HintWidth = -1;
    int HintHeight = -1;
    double ScreenDpi = 96;
};

struct TDecodedPicture
{
    QImage Image; // upright, Format_RGB32 or Format_ARGB32 (not premultiplied); null on failure
    TDecodeFailure Failure = TDecodeFailure::None;
    QString Why;
    QString Detail; // as in TPictureInfo
};

// The colour space a picture says it is in, as its decoder finds it.
struct TEmbeddedColour
{
    QByteArray Icc;     // an embedded ICC profile
    int Primaries = -1; // else ISO/IEC 23091-2 (nclx) colour primaries, -1 when not given
    int Transfer = -1;  // and transfer characteristics
};

// The family of a file: by its content first (magic numbers), then for kinds without one (TGA,
// DICOM without its preamble, TIFF-based raws) by its lower-case extension without the dot.
// None when the file is for Qt's reader or nobody's.
TPictureFamily DetectPictureFamily(const uchar *Data, qint64 Size, const QString &Extension);

// The file name extensions (lower case, without the dot) of the kinds these decoders read, for
// a chooser of picture files.
QStringList DecoderFileExtensions();

// The family's name as users know it ("HEIC", "camera raw", "TGA").
QString PictureFamilyName(TPictureFamily Family);

// The header's account of the picture, without decoding it.
TPictureInfo ReadPictureInfo(TPictureFamily Family, const uchar *Data, qint64 Size, double ScreenDpi = 96);

// Decodes the picture. Before anything large is allocated the header is read and checked: no
// more than MaxPicturePixels, no file shorter than the pixels it claims need. An allocation that
// fails on the way is a failure of the decode (NoMemoryText), never an exception.
TDecodedPicture DecodePicture(TPictureFamily Family, const uchar *Data, qint64 Size, const TDecodeWish &Wish);

// The colour profile the file carries (PSD, JPEG 2000, HEIF); empty when none.
TEmbeddedColour ReadPictureColour(TPictureFamily Family, const uchar *Data, qint64 Size);

// The refusals every decoder shares, as the loader words them: more pixels than the limit, or a
// file too short for the pixels its header claims. Empty when Info passes both.
QString PixelLimitText(qint64 Width, qint64 Height);
QString TooShortText(qint64 Width, qint64 Height, qint64 FileBytes);
QString CheckPictureInfo(const TPictureInfo &Info, qint64 FileBytes);

// ---- for the decoders ------------------------------------------------------------------------

TPictureInfo InfoFailure(TDecodeFailure Failure, const QString &Why, const QString &Detail = QString());
TDecodedPicture DecodeFailure(TDecodeFailure Failure, const QString &Why, const QString &Detail = QString());
// "not enough memory for the picture": an allocation for it failed.
QString NoMemoryText();
TDecodedPicture NoMemoryFailure();
// "the <Kind> file is damaged: <Detail>"
QString DamagedText(const QString &Kind, const QString &Detail);
// "<Kind> pictures <Detail> are not supported on this system"; Detail may be empty.
QString UnsupportedText(const QString &Kind, const QString &Detail = QString());
// The size a picture of Natural size is drawn at for Wish when it scales freely (metafiles):
// wider than tall hint: the hint's width, the height keeping the proportions; other hints:
// the hint's height; no hint: Natural.
QSize ScalableTargetSize(QSize Natural, const TDecodeWish &Wish);
// The largest power-of-two reduction (1, 2, 4 …, at most 2^MaxLevels) that keeps Full at or
// above Min in both sides; 0 when Min is invalid.
int ReductionLevels(QSize Full, QSize Min, int MaxLevels);
