#pragma once

#include <QString>
#include <QtGlobal>

#include <tiffio.h>

// libtiff's open options that keep its first error in *FirstError (when given and still empty)
// and drop its warnings, so nothing it says reaches standard error. Free with
// TIFFOpenOptionsFree; null when libtiff has no memory for them.
TIFFOpenOptions *QuietTiffOptions(QString *FirstError);

// A TIFF read from a file's bytes in memory, mapped as they are (never copied, never written),
// with QuietTiffOptions(FirstError). The bytes and FirstError must outlive the handle, which is
// closed with TIFFClose. Null when libtiff does not take the bytes as a TIFF.
TIFF *OpenTiffBytes(const uchar *Data, qint64 Size, QString *FirstError = nullptr);
