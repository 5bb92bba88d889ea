/*
 * Checks a file's first bytes against fixed signatures in a set order and returns the first kind
 * they match, or nothing when none matches.
 */
#include "imaging/PictureKindByContent.h"

#include <algorithm>

QByteArray PictureKindByContent(const uchar *Data, qint64 Size)
{
    if (!Data || Size <= 0)
        return {};
    // At most 12 bytes are viewed in place without copying; a shorter file gives a shorter head,
    // so a signature longer than the head fails to match.
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(Data), qsizetype(std::min<qint64>(Size, 12)));
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith("II*") || head.startsWith("II+") || head.startsWith(QByteArray("MM\0*", 4))
        || head.startsWith(QByteArray("MM\0+", 4)))
        return "tiff";
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    // Needs six bytes: two zero bytes, then type 1 or 2 with a zero high byte, which returns ico
    // for 1 and cur for 2.
    if (head.size() >= 6 && head[0] == 0 && head[1] == 0 && head[3] == 0 && (head[2] == 1 || head[2] == 2))
        return head[2] == 1 ? "ico" : "cur";
    return {};
}
