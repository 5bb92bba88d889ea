#pragma once

#include <QImage>
#include <QImageIOHandler>
#include <QString>

// TIFF variants Qt's reader refuses or draws wrongly, read here through libtiff: 16-bit
// samples in separate planes or in tiles (one tile may be larger than the picture), CIE L*a*b*
// colours, and samples of other depths than 1, 2, 4, 8 and 16 bits (12-bit, 32-bit integer,
// floating point). Taken is false for every other file, which Qt's reader reads well.
struct TTiffOwnDecode
{
    bool Taken = false;
    QImage Image; // as stored; Orientation turns it upright
    QImageIOHandler::Transformations Orientation = QImageIOHandler::TransformationNone;
    QString Failure; // the reason, in the loader's words, when Taken and Image is null
};

TTiffOwnDecode DecodeTiffQtMisreads(const uchar *Data, qint64 Size);
