#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/PictureFile.h"
#include "support/Geometry.h"

#include <QImage>
#include <QString>
#include <QStringList>

// Loads a picture file into Bitmap32, upright (EXIF orientation applied) and with its alpha.
// Returns an empty text on success, otherwise one of: "Bitmap32 for LoadPictureToBitmap32 is nil",
// "File not found" or "it is a folder" (Bitmap32 untouched), "Invalid image format", or
// "LoadPictureToBitmap32: " followed by the decoder's message. Width and Height are size hints; below 1 means none.
// On success the draw mode is set to blend so the picture's alpha is honoured wherever it is drawn.
// A picture of more than 250 megapixels, a file too small for the pixels its header claims, and
// a JPEG cut off before its end or with picture data its decoder could not read are failures.
QString LoadPictureToBitmap32(TBitmap32 *Bitmap32, const QString &FileName, int Width = -1, int Height = -1);

// The size a caller wants a picture in, upright. A side below 1 means no wish: full size.
struct TPictureSizeHint
{
    int Width = -1;
    int Height = -1;
    // False: fit into Width × Height, the picture comes out at exactly the largest size of its
    // proportions inside (never enlarged). True: at least Width × Height in both sides; the loader
    // takes whatever size at or above that is cheapest to decode (a JPEG decodes at M/8 of its
    // size), and never less, so a copy drawn from it is never enlarged. Metafiles (WMF, EMF) are
    // drawn rather than fitted: at Width when Width > Height, else at Height, the other side
    // following their proportions.
    bool AtLeast = false;
};
// LoadPictureToBitmap32 with the size wish spelled out; the same checks, texts and results.
QString LoadPictureToBitmap32(TBitmap32 *Bitmap32, const QString &FileName, const TPictureSizeHint &Hint);

// The load behind LoadPictureToBitmap32, with its error as a kind and a detail (LoadErrorText
// words it as LoadPictureToBitmap32 does) and a context that can stop it, follows its progress
// and bounds its memory. File, when given, is the picture already opened (for its size and
// profile): the load reads it through that one open file.
TLoadError LoadPicture(TBitmap32 *Bitmap32, const QString &FileName, const TPictureSizeHint &Hint, TDecodeContext &Context,
                       TPictureFile *File = nullptr);

// A picture's size as shown (EXIF orientation applied), read from its header without decoding;
// invalid when the header does not tell.
QSize UprightPictureFileSize(const QString &FileName);
// A result of LoadPictureToBitmap32 as the user is told it: without the loader's own name.
QString LoadErrorForUser(const QString &LoadError);

// The picture files LoadPictureToBitmap32 reads, as file name patterns for a chooser ("*.jpg",
// "*.png" ...; lower case, sorted): Qt's image readers and the decoders behind them.
QStringList PictureFilePatterns();

// The largest rectangle of Width × Height proportions inside Rect. HAlign: 0 left, 1 right,
// other centred; VAlign: 0 top, 1 bottom, other centred. A picture size below 1 gives Rect.
TRect FitRectProportional(const TRect &Rect, int Width, int Height, uint8_t HAlign = 2, uint8_t VAlign = 2);

// Resizes Bitmap to Width × Height (with KeepAspect: to the fitted size inside it), resampled
// linearly, or with Resampler. False only when Bitmap is null.
bool ResizeBitmap32(TBitmap32 *Bitmap, int Width, int Height, bool KeepAspect,
                    TResampler Resampler = TResampler::Linear);

// The sheet as the image the file writers and the printer take: same size, colour and alpha.
QImage Bitmap32ToIEBitmap(const TBitmap32 &Bitmap);

// Start-up and shut-down steps of the picture module: they only mark the log.
void OrvoImageUtilsInitialization();
void OrvoImageUtilsFinalization();
