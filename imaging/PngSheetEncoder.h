#pragma once

#include "imaging/ColorProfile.h"
#include "imaging/JobError.h"

#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <QString>

#include <memory>

// Writes Image as a PNG file to Device: 8-bit RGB for Format_RGB32, RGBA for Format_ARGB32
// (other formats are converted first), Dpi as its physical pixel size, and Profile embedded
// unless it is the default sRGB (what a file without a profile means anyway). The image data is
// deflated at zlib level 1 on every core.
// False when a write to Device fails (Device then knows why) or, with *Error set, when the image
// cannot be encoded.
bool EncodePngSheet(QIODevice &Device, const QImage &Image, int Dpi, const TColorProfile &Profile,
                    QString *Error);

// The same file for a sheet handed over in bands of rows, top to bottom: Begin writes the head,
// AddRows the rows as they come, Finish the end once every row is in. Alpha: RGBA, else RGB.
// Each step returns false as EncodePngSheet does.
class TPngSheetEncoder
{
public:
    TPngSheetEncoder();
    ~TPngSheetEncoder();
    TPngSheetEncoder(const TPngSheetEncoder &) = delete;
    TPngSheetEncoder &operator=(const TPngSheetEncoder &) = delete;

    bool Begin(QIODevice &Device, int Width, int Height, bool Alpha, int Dpi, const TColorProfile &Profile,
               TJobError *Error);
    bool AddRows(const QImage &Rows);
    bool Finish();

private:
    struct TState;
    bool Stream(bool Ok);
    std::unique_ptr<TState> FState;
};

// The name a PNG file gives an embedded profile: Description reduced to what the format allows
// (Latin-1 printable characters, no leading, trailing or double spaces, 1-79 characters), else
// "ICC profile".
QByteArray PngProfileName(const QString &Description);
