#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// A JPEG decoded by libjpeg-turbo at a reduced scale. The decoder scales by M/8 inside its
// inverse DCT, which costs a fraction of a full decode followed by a resize.
struct TJpegScaledDecode
{
    QImage Image;    // as stored (no EXIF orientation applied), Format_ARGB32 with alpha 255; null on failure
    QString Failure; // why the decoder did not deliver (for the log); the caller then uses another decoder
};

// The smallest size at which the JPEG in Data can be decoded that is at least MinSize in both
// sides (stored orientation); the full size when no reduction reaches that, or when MinSize has a
// side below 1. An invalid size when the header cannot be read.
QSize JpegScaledSize(const uchar *Data, qint64 Size, QSize MinSize);

// The decoder's scale (Num / Denom) that gives a picture of Width × Height the size
// JpegScaledSize gives: 1 / 1 when none reduces it.
void JpegScaleFor(int Width, int Height, QSize MinSize, int *Num, int *Denom);

// Decodes the JPEG in Data at the size JpegScaledSize gives. Anything this decoder is not trusted
// with comes back as a failure and no image: CMYK and YCCK pictures (Adobe's inverted inks), a
// damaged stream, and any warning (the stream had something odd in it, which another decoder
// judges note by note); and a picture of more than 250 megapixels, which the loader refuses.
TJpegScaledDecode DecodeJpegScaled(const uchar *Data, qint64 Size, QSize MinSize);
