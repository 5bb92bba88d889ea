#pragma once

#include <QByteArray>
#include <QString>

// The kind of picture a file's first bytes say it is, in Qt's reader's names ("png", "jpeg",
// "gif", "bmp", "tiff", "webp", "ico", "cur"); empty when they name none of these, as for a web
// page that Qt's SVG reader takes up and fails on.
QByteArray PictureKindByContent(const uchar *Data, qint64 Size);
