#pragma once

#include <QDateTime>
#include <QString>

// When a picture was taken, from its metadata (EXIF DateTimeOriginal, else DateTimeDigitized,
// else the XMP creation date), read with Exiv2: JPEG, TIFF, PNG, camera raw and, where the
// library reads them, HEIF files. Invalid when the file has none or cannot be read: a caption
// then simply goes without a date. Never throws.
QDateTime PictureDateTaken(const QString &FileName);
// The same from a picture file's bytes already in memory (mapped by the load that decodes it),
// so the file is not opened again for its date.
QDateTime PictureDateTaken(const uchar *Data, qint64 Size);
