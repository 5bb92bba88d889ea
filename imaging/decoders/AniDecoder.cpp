// Animated cursors (ANI): a RIFF container of icon or cursor files. The first frame shown is
// read by Qt's ICO reader, its largest image.
#include "imaging/decoders/FamilyDecoders.h"

#include <QBuffer>
#include <QImageReader>

#include <cstring>
#include <vector>

namespace {

const QString Kind = QStringLiteral("ANI");

// The largest side an icon image can honestly have: Windows draws cursors of at most 256.
constexpr int MaxIconSide = 1024;

// How far the chunk walk goes before a file counts as damaged: lists within lists, and chunks
// in all.
constexpr qint64 MaxListDepth = 16;
constexpr qint64 MaxChunks = 100000;

struct TAniFrame
{
    const uchar *Data = nullptr;
    qint64 Size = 0;
    QString Why; // when no frame was found
};

TAniFrame FirstFrame(const uchar *Data, qint64 Size)
{
    TAniFrame frame;
    if (Size < 12 || std::memcmp(Data, "RIFF", 4) != 0 || std::memcmp(Data + 8, "ACON", 4) != 0) {
        frame.Why = QStringLiteral("it is not a RIFF animated cursor");
        return frame;
    }
    const qint64 riffEnd = std::min<qint64>(Size, 8 + qint64(Le32(Data + 4)));
    quint32 flags = 1;
    bool header = false;
    std::vector<std::pair<const uchar *, qint64>> frames;
    qint64 firstStep = -1; // the sequence's first frame number, when it has a sequence
    // Chunks: four letters, a length, the data padded to even; the frames sit in a "fram" list.
    // Lists are walked with a stack of our own, not by recursion: a file of lists nested a
    // hundred thousand deep would otherwise exhaust the thread's stack. Real cursors nest one
    // list in the file and hold at most a few thousand chunks.
    struct TSpan
    {
        qint64 At, End;
    };
    std::vector<TSpan> open{{12, riffEnd}};
    qint64 chunks = 0;
    while (!open.empty()) {
        TSpan &span = open.back();
        if (span.End - span.At < 8) {
            open.pop_back();
            continue;
        }
        const uchar *id = Data + span.At;
        const qint64 length = Le32(Data + span.At + 4);
        const qint64 body = span.At + 8;
        if (length > span.End - body) { // a chunk past its list's end: the rest of the list is lost
            open.pop_back();
            continue;
        }
        if (++chunks > MaxChunks) {
            frame.Why = QStringLiteral("it holds more than %1 chunks").arg(MaxChunks);
            return frame;
        }
        span.At = body + length + (length & 1);
        if (std::memcmp(id, "anih", 4) == 0 && length >= 36) {
            flags = Le32(Data + body + 32);
            header = true;
        } else if (std::memcmp(id, "seq ", 4) == 0 && length >= 4 && firstStep < 0) {
            firstStep = Le32(Data + body);
        } else if (std::memcmp(id, "icon", 4) == 0) {
            frames.emplace_back(Data + body, length);
        } else if (std::memcmp(id, "LIST", 4) == 0 && length >= 4) {
            if (qint64(open.size()) > MaxListDepth) { // the file itself and that many lists
                frame.Why = QStringLiteral("its lists are nested more than %1 deep").arg(MaxListDepth);
                return frame;
            }
            open.push_back({body + 4, body + length}); // span is not used after this
        }
    }
    if (!header)
        frame.Why = QStringLiteral("it has no animation header");
    else if (!(flags & 1))
        frame.Why = QStringLiteral("unsupported");
    else if (frames.empty())
        frame.Why = QStringLiteral("it has no frame");
    if (!frame.Why.isEmpty())
        return frame;
    const size_t first = firstStep >= 0 && firstStep < qint64(frames.size()) ? size_t(firstStep) : 0;
    frame.Data = frames[first].first;
    frame.Size = frames[first].second;
    return frame;
}

// The largest image of an icon file: its number and size as Qt's reader gives it: a PNG's own, a
// bitmap's from the directory (a side of 0 there: the bitmap header's, whose height counts the
// mask too).
struct TIconChoice
{
    int Index = -1;
    QSize Size;
    QString Why;
};

TIconChoice LargestIcon(const uchar *Data, qint64 Size)
{
    TIconChoice choice;
    if (Size < 6 || Le16(Data) != 0 || (Le16(Data + 2) != 1 && Le16(Data + 2) != 2) || Le16(Data + 4) == 0) {
        choice.Why = QStringLiteral("its first frame is no icon or cursor");
        return choice;
    }
    const int count = int(Le16(Data + 4));
    qint64 best = -1;
    for (int i = 0; i < count; ++i) {
        const qint64 entry = 6 + qint64(i) * 16;
        if (entry + 16 > Size)
            break;
        const qint64 bytes = Le32(Data + entry + 8), offset = Le32(Data + entry + 12);
        if (offset < 6 || bytes < 16 || offset > Size || bytes > Size - offset)
            continue;
        const uchar *image = Data + offset;
        QSize size;
        if (bytes >= 24 && std::memcmp(image, "\x89PNG", 4) == 0)
            size = QSize(int(std::min<quint32>(Be32(image + 16), 1u << 30)), int(std::min<quint32>(Be32(image + 20), 1u << 30)));
        else if (Le32(image) >= 40 && bytes >= 40) // Qt's reader takes the directory's sides; 0 stands for the bitmap's
            size = QSize(Data[entry] ? int(Data[entry]) : std::abs(qint32(Le32(image + 4))),
                         Data[entry + 1] ? int(Data[entry + 1]) : std::abs(qint32(Le32(image + 8))) / 2);
        if (size.width() < 1 || size.height() < 1 || size.width() > MaxIconSide || size.height() > MaxIconSide)
            continue;
        if (qint64(size.width()) * size.height() > best) {
            best = qint64(size.width()) * size.height();
            choice.Index = i;
            choice.Size = size;
        }
    }
    if (choice.Index < 0)
        choice.Why = QStringLiteral("its first frame has no image of a size up to %1 x %1 pixels").arg(MaxIconSide);
    return choice;
}

} // namespace

TPictureInfo ReadAniInfo(const uchar *Data, qint64 Size)
{
    const TAniFrame frame = FirstFrame(Data, Size);
    if (frame.Why == QLatin1String("unsupported"))
        return InfoFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("with bare bitmap frames")));
    if (!frame.Why.isEmpty())
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, frame.Why));
    const TIconChoice icon = LargestIcon(frame.Data, frame.Size);
    if (icon.Index < 0)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, icon.Why));
    TPictureInfo info;
    info.Size = icon.Size;
    return info;
}

TDecodedPicture DecodeAni(const uchar *Data, qint64 Size)
{
    const TPictureInfo info = ReadAniInfo(Data, Size);
    if (!info.Ok())
        return DecodeFailure(info.Failure, info.Why);
    const TAniFrame frame = FirstFrame(Data, Size);
    const TIconChoice icon = LargestIcon(frame.Data, frame.Size);
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(frame.Data), qsizetype(frame.Size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage image;
    if (!reader.jumpToImage(icon.Index) || !reader.read(&image) || image.isNull())
        return DecodeFailure(TDecodeFailure::Damaged,
                             DamagedText(Kind, QStringLiteral("its first frame cannot be read (%1)").arg(reader.errorString())));
    TDecodedPicture result;
    result.Image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return result;
}
