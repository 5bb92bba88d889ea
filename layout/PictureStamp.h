#pragma once

#include "imaging/OrvoImageUtils.h"

#include <QDateTime>
#include <QSize>
#include <QString>

// A picture file as the sheets were laid out from it: the file (its size in bytes and its times
// of change) and the picture's size in pixels, upright. A job that reads the file later checks
// it against this, so a picture replaced or rewritten after the preview is never printed into
// the layout of the old one.
struct TPictureStamp
{
    bool Valid = false; // the file existed as a regular file
    qint64 Bytes = -1;
    QDateTime Modified;
    QDateTime MetadataChanged; // a file renamed over the old one has its own
    QSize Size;                // the picture as laid out (pixels, upright)
};

// The stamp of File now, with the size the sheets are laid out for.
TPictureStamp StampPictureFile(const QString &File, QSize LaidOut);
// Whether File is still the file of Stamp.
bool SamePictureFile(const TPictureStamp &Stamp, const QString &File);
// Whether a picture decoded with Hint at Decoded pixels is the picture laid out at LaidOut: the
// same size when decoded whole, else at least the hint and of the same proportions (within the
// decoder's rounding).
bool DecodedAsLaidOut(QSize Decoded, const TPictureSizeHint &Hint, QSize LaidOut);
