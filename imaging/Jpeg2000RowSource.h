#pragma once

#include "imaging/RowSource.h"

#include <QSize>
#include <QString>

#include <memory>

// Opens a JPEG 2000 picture file for streaming at the resolution level the loader would decode
// it at for a wish of at least MinSize (invalid: the full size), when it has several tiles whose
// rows the whole decode would turn alike (see OpenJpeg2000TileRows): a row of tiles at a time.
// Null otherwise: it is then decoded whole, as before, which judges it.
std::unique_ptr<TRowSource> OpenJpeg2000RowSource(const QString &Path, QSize MinSize);
// The same from the file's bytes, which the caller keeps while the source lives.
std::unique_ptr<TRowSource> OpenJpeg2000RowSource(const uchar *Data, qint64 Size, QSize MinSize);
