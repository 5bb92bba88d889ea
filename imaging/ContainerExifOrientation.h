#pragma once

#include <QImageIOHandler>
#include <QString>

// The EXIF orientation a WebP file (its EXIF chunk) or a PNG file (its eXIf chunk) carries,
// which Qt's readers of those kinds leave unapplied. None for any other file, or when the
// orientation is missing or unreadable.
QImageIOHandler::Transformations ContainerExifOrientation(const uchar *Data, qint64 Size);
