#include "imaging/SheetSink.h"

QImage RowsAsOpaque(const QImage &Rows)
{
    if (Rows.isNull() || Rows.format() == QImage::Format_RGB32)
        return Rows;
    // Built over the const pointer: a read-only wrapper that never copies the pixels.
    return QImage(Rows.constBits(), Rows.width(), Rows.height(), Rows.bytesPerLine(), QImage::Format_RGB32);
}
