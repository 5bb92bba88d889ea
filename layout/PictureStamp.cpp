/*
 * Records a picture file's byte size and change times with its laid-out size, and later checks
 * whether the file and a decoded picture still match that record. SamePictureFile takes a fresh
 * stamp and compares the two; DecodedAsLaidOut accepts an exact size or a reduced decode of the
 * same proportions.
 */
#include "layout/PictureStamp.h"

#include <QFileInfo>

#include <cstdlib>

TPictureStamp StampPictureFile(const QString &File, QSize LaidOut)
{
    TPictureStamp stamp;
    stamp.Size = LaidOut;
    const QFileInfo info(File);
    // A missing path or a directory leaves Valid false with only Size set, so such a stamp never
    // matches later.
    if (!info.exists() || !info.isFile())
        return stamp;
    stamp.Valid = true;
    stamp.Bytes = info.size();
    stamp.Modified = info.fileTime(QFileDevice::FileModificationTime);
    stamp.MetadataChanged = info.fileTime(QFileDevice::FileMetadataChangeTime);
    return stamp;
}

bool SamePictureFile(const TPictureStamp &Stamp, const QString &File)
{
    const TPictureStamp now = StampPictureFile(File, Stamp.Size);
    return Stamp.Valid && now.Valid && now.Bytes == Stamp.Bytes && now.Modified == Stamp.Modified
           && now.MetadataChanged == Stamp.MetadataChanged;
}

bool DecodedAsLaidOut(QSize Decoded, const TPictureSizeHint &Hint, QSize LaidOut)
{
    if (Decoded == LaidOut)
        return true;
    if (!Hint.AtLeast || Hint.Width < 1 || Hint.Height < 1 || LaidOut.isEmpty() || Decoded.isEmpty())
        return false;
    if (Decoded.width() < Hint.Width || Decoded.height() < Hint.Height || Decoded.width() > LaidOut.width()
        || Decoded.height() > LaidOut.height())
        return false;
    // Each side of a reduced decode is rounded on its own: its proportions may differ from the
    // picture's by up to a pixel either way.
    const qint64 cross = qint64(Decoded.width()) * LaidOut.height() - qint64(Decoded.height()) * LaidOut.width();
    // Example: laid out at 4000 × 3000 and decoded at 1001 × 750, the cross product is 3003000 −
    // 3000000 = 3000, within 7000, so the decode passes.
    return std::llabs(cross) <= qint64(LaidOut.width()) + LaidOut.height();
}
