#pragma once

#include "imaging/Bitmap32.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The colour space a picture's numbers are in, kept as the ICC profile that describes them.
// A default-constructed profile is sRGB: what a picture without a profile is taken to be.
// Copies share the profile data.
class TColorProfile
{
public:
    TColorProfile() = default;

    // The profile of ICC data. Data that is no usable RGB profile (damaged, another colour
    // model, an output-only profile) gives sRGB, with the reason in *Why when Why is given.
    static TColorProfile FromIcc(const QByteArray &Icc, QString *Why = nullptr);
    // Adobe RGB (1998), made here: what a camera means when its EXIF data says Adobe RGB but
    // the file carries no profile.
    static TColorProfile AdobeRgb();

    // True for sRGB taken as the default: no profile came with the picture.
    bool IsDefaultSrgb() const { return FIcc.isEmpty(); }
    // The ICC data; empty for the default sRGB.
    const QByteArray &Icc() const { return FIcc; }
    // The ICC data, or for the default a standard sRGB profile: for outputs that always name
    // their colour space.
    QByteArray IccOrSrgb() const;
    // The profile's own description ("Adobe RGB (1998)"), or "sRGB" for the default.
    QString Description() const { return FIcc.isEmpty() ? QStringLiteral("sRGB") : FDescription; }

    bool operator==(const TColorProfile &Other) const { return FIcc == Other.FIcc; }

private:
    QByteArray FIcc;
    QString FDescription;
};

// The colour profile of a picture file: the ICC profile embedded in a JPEG (APP2), PNG (iCCP),
// TIFF, WebP (ICCP), PSD (image resource), JPEG 2000 (colour box) or HEIF file, or the one a
// HEIF file's coded primaries and transfer curve describe; for a JPEG without one, Adobe RGB when its EXIF data says so; else
// the default sRGB. A damaged or unsupported profile gives sRGB and one log line.
TColorProfile ReadPictureProfile(const QString &FileName);
// The same for a file's bytes in memory; DecoderColour, when given, is what the decoder of the
// picture's kind found (PSD, JPEG 2000, HEIF), else the bytes are read as JPEG, PNG, WebP or
// TIFF. FileName names the picture in the log.
struct TEmbeddedColour;
TColorProfile PictureProfileOfBytes(const uchar *Data, qint64 Size, const TEmbeddedColour *DecoderColour, const QString &FileName);

// Converts Image (RGB32 or ARGB32) from Profile to sRGB in place, relative colorimetric with
// black-point compensation, on every core; alpha is kept. Nothing to do for the default sRGB.
// False when the conversion cannot be set up (the pixels are then untouched).
bool ConvertToSrgb(QImage &Image, const TColorProfile &Profile);

// Rendering intents, numbered as ICC profiles number them.
enum class TRenderingIntent : int {
    Perceptual = 0,
    RelativeColorimetric = 1,
    Saturation = 2,
    AbsoluteColorimetric = 3,
};

// Sheets made for one output device (a printer and its paper): its ICC profile, the rendering
// intent and black-point compensation. No profile: none.
struct TOutputConversion
{
    QByteArray Icc;
    TRenderingIntent Intent = TRenderingIntent::RelativeColorimetric;
    bool Bpc = true;
    bool Active() const { return !Icc.isEmpty(); }
};

// Empty when Icc is an RGB profile that pictures can be converted into with Intent (and that
// describes the colours so converted); else why not, for the user.
QString CheckOutputProfile(const QByteArray &Icc, TRenderingIntent Intent);

// Converts Bitmap from Profile into the space of Output's profile in place, with its intent and
// black-point compensation, on every core; alpha, draw mode and resampler are kept. False, the
// bitmap untouched, when the conversion cannot be set up.
bool ConvertToOutput(TBitmap32 &Bitmap, const TColorProfile &Profile, const TOutputConversion &Output);

// The same for a bitmap, keeping its draw mode and resampler. The default sRGB leaves it as it
// is; when the conversion cannot be set up the bitmap is left as it is and one log line says so.
void ConvertToSrgb(TBitmap32 &Bitmap, const TColorProfile &Profile);
