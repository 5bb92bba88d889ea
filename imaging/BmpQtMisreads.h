#pragma once

#include <QImage>
#include <QString>

#include <optional>

// BMP variants Qt's reader refuses or draws wrongly, read here: an OS/2 (version 1) palette
// shorter than its depth allows (Qt reads the pixels from the wrong place, shifted), an OS/2
// version 2 header cut short (16 to 39 bytes, refused), and 32-bit bit fields of more than
// 8 bits a channel, such as 11-11-10 (drawn black). Nothing for any other file.
std::optional<QImage> ReadBmpQtMisreads(const uchar *Data, qint64 Size);
