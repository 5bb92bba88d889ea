#pragma once

#include <QImage>
#include <QString>

#include <optional>

// An icon or cursor whose directory disagrees with the pictures it lists (a size other than its
// PNG's, fewer bytes than its bitmap and mask take), which Qt's reader refuses: read with the
// directory made to agree with the pictures. Nothing when the directory agrees, or the file is
// none of these.
std::optional<QImage> ReadIcoWithRepairedDirectory(const uchar *Data, qint64 Size);
