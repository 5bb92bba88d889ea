#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include "imaging/decoders/DecodeContext.h"

#include <memory>
#include <vector>

// The picture kinds that Qt's image reader does not read, each with its decoder: a maintained
// library where one exists, our own small decoder where none does. Each kind is one decoder
// object in one registry (PictureDecoders()): it recognises its files, opens one (reading its
// header once: size, colour, frames) and decodes it. Every entry point works on the file's bytes
// in memory, so a fuzzer can feed them exactly as a file would come.

// What went wrong, in the words the user reads.
enum class TDecodeFailure {
    None,
    NotRecognised, // the name says this kind, the content is none of it: another reader may know it
    Damaged,       // the kind is known and the file breaks its rules
    Unsupported,   // a valid file of a variant (or a kind) this system cannot read
    NoMemory,      // the picture needs more memory than the decode may take
    Stopped,       // the caller stopped the decode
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
    // MinSize is exactly the size wanted: a decoder that can decode straight at it (Qt's
    // reader) may; the others deliver at or above it and the loader resamples.
    bool ExactSize = false;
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

// One file of a kind, opened: its header read once. The decode may be asked for once or more
// (a small preview, then the full picture) without reading the header again.
class TOpenedPicture
{
public:
    virtual ~TOpenedPicture() = default;
    // The header's account of the picture; a failure here is the failure of every decode.
    const TPictureInfo &Info() const { return FInfo; }
    // How many pictures the file holds (frames, pages); the first is the one decoded.
    int FrameCount() const { return FFrames; }
    // The colour profile the file carries (PSD, JPEG 2000, HEIF); empty when none.
    virtual TEmbeddedColour Colour() const { return {}; }
    // Decodes the picture. The size checks every kind shares (no more than MaxPicturePixels, no
    // file shorter than the pixels it claims) are made first; an allocation that fails, or one
    // over the context's budget, is a failure of the decode (NoMemoryText), never an exception;
    // a stop asked for through the context ends it with StoppedText.
    TDecodedPicture Decode(const TDecodeWish &Wish, TDecodeContext &Context);

protected:
    virtual TDecodedPicture DecodeOpened(const TDecodeWish &Wish, TDecodeContext &Context) = 0;
    // Drawings (metafiles) are drawn at the size the wish makes, not fitted.
    virtual bool Scalable() const { return false; }
    TPictureInfo FInfo;
    int FFrames = 1;
    qint64 FFileBytes = 0;
};

// How a decoder knows a file: by its content (a magic number), or only by its name.
enum class TProbe { No, ByContent, ByName };

// One picture kind.
class TPictureDecoder
{
public:
    virtual ~TPictureDecoder() = default;
    // The kind's name as users know it ("HEIC", "camera raw", "TGA").
    virtual QString Name() const = 0;
    // Its file name extensions (lower case, without the dot), for a chooser of picture files.
    virtual QStringList Extensions() const = 0;
    // Whether Data (the whole file) is of this kind; Extension is the name's, lower case,
    // without the dot.
    virtual TProbe Probe(const uchar *Data, qint64 Size, const QString &Extension) const = 0;
    // Reads the header. Data must outlive the result.
    virtual std::unique_ptr<TOpenedPicture> Open(const uchar *Data, qint64 Size, double ScreenDpi) const = 0;
    // Drawn at a size rather than decoded at one (metafiles).
    virtual bool Scalable() const { return false; }
};

// Every kind these decoders read, in the order they are asked.
const std::vector<const TPictureDecoder *> &PictureDecoders();

// The decoder of a file: by its content first (magic numbers), then for kinds without one (TGA,
// DICOM without its preamble, TIFF-based raws) by its lower-case extension without the dot.
// Null when the file is for Qt's reader or nobody's.
const TPictureDecoder *FindPictureDecoder(const uchar *Data, qint64 Size, const QString &Extension);
// The decoder of a kind by its name; null when there is none.
const TPictureDecoder *PictureDecoderNamed(const QString &Name);

// The file name extensions (lower case, without the dot) of the kinds these decoders read, for
// a chooser of picture files.
QStringList DecoderFileExtensions();

// Whether Qt's reader knows the file by its first bytes (PNG, JPEG, GIF, BMP, WebP): such a file
// is never taken for a kind without a magic number.
bool IsForQtReader(const uchar *Data, qint64 Size);
bool IsTiffData(const uchar *Data, qint64 Size);

// The refusals every decoder shares, as the loader words them: more pixels than the limit, or a
// file too short for the pixels its header claims. Empty when Info passes both.
QString PixelLimitText(qint64 Width, qint64 Height);
QString TooShortText(qint64 Width, qint64 Height, qint64 FileBytes);
QString CheckPictureInfo(const TPictureInfo &Info, qint64 FileBytes);

// ---- for the decoders ------------------------------------------------------------------------

TPictureInfo InfoFailure(TDecodeFailure Failure, const QString &Why, const QString &Detail = QString());
TDecodedPicture DecodeFailure(TDecodeFailure Failure, const QString &Why, const QString &Detail = QString());
// "the load was stopped": the caller asked the decode to stop.
QString StoppedText();
TDecodedPicture StoppedFailure();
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
