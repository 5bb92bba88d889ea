#include "imaging/OrvoImageUtils.h"

#include "imaging/BmpQtMisreads.h"
#include "imaging/ContainerExifOrientation.h"
#include "imaging/IcoDirectoryRepair.h"
#include "imaging/JpegScaledDecode.h"
#include "imaging/PictureKindByContent.h"
#include "imaging/PngColourKey16.h"
#include "imaging/QtReadFailureText.h"
#include "imaging/TiffOwnDecode.h"
#include "imaging/decoders/PictureDecoders.h"
#include "support/Logs.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QImageReader>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include <unistd.h>

namespace {

// Qt's BMP reader shows a cut-off file as a picture with garbage rows. An uncompressed BMP says
// exactly how long its pixel data is, so a file shorter than that is reported as damaged.
bool IsTruncatedBmp(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::array<uchar, 34> head{};
    if (file.read(reinterpret_cast<char *>(head.data()), head.size()) != static_cast<qint64>(head.size())
        || head[0] != 'B' || head[1] != 'M')
        return false;
    const auto u32 = [&](size_t at) { return qFromLittleEndian<quint32>(head.data() + at); };
    const auto u16 = [&](size_t at) { return qFromLittleEndian<quint16>(head.data() + at); };
    const quint32 headerSize = u32(14);
    if (headerSize < 40) // the old OS/2 header has a different layout; leave it to the decoder
        return false;
    const qint64 width = static_cast<qint32>(u32(18));
    const qint64 height = static_cast<qint32>(u32(22));
    const quint16 bitCount = u16(28);
    const quint32 compression = u32(30);
    if (compression != 0 && compression != 3) // run-length data has no fixed length
        return false;
    const qint64 stride = ((std::abs(width) * bitCount + 31) / 32) * 4;
    const qint64 needed = static_cast<qint64>(u32(10)) + stride * std::abs(height);
    return file.size() < needed;
}

// Large enough for a 600 dpi poster, small enough that a damaged header cannot take all memory.
constexpr int DecodeLimitMegabytes = 2048;

QString PixelCountText(qint64 Width, qint64 Height)
{
    return QStringLiteral("%1 x %2 pixels").arg(Width).arg(Height);
}

// The smallest file that can hold a PNG picture of these dimensions: its rows, a filter byte
// each, deflated at best 1032 to 1.
qint64 SmallestPngFile(const QString &fileName)
{
    QFile file(fileName);
    std::array<uchar, 29> head{};
    if (!file.open(QIODevice::ReadOnly)
        || file.read(reinterpret_cast<char *>(head.data()), head.size()) != static_cast<qint64>(head.size())
        || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        return 0;
    const qint64 width = qFromBigEndian<quint32>(head.data() + 16);
    const qint64 height = qFromBigEndian<quint32>(head.data() + 20);
    const int depth = head[24];
    int channels = 0;
    switch (head[25]) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
    }
    const qint64 bitsPerPixel = qint64(depth) * channels;
    const auto rawBytes = [&](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + (w * bitsPerPixel + 7) / 8) : 0; };
    if (head[28] == 0)
        return rawBytes(width, height) / 1032;
    // Interlaced: seven passes over parts of the picture, each with its own rows.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 raw = 0;
    for (const auto &p : passes)
        raw += rawBytes((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    return raw / 1032;
}

// What the markers of a JPEG file say, read without decoding it.
struct TJpegMarkers
{
    bool FrameSeen = false;  // a frame header (SOFn) was found
    bool Arithmetic = false; // arithmetic coding: no lower bound on the size of its data
    bool Complete = false;   // the end-of-image marker follows the picture data
    int Width = 0;
    int Height = 0;
};

bool IsStandaloneMarker(uchar m)
{
    return (m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0xD8;
}

bool IsFrameMarker(uchar m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the segments and the scans' data up to the end-of-image marker. A file that ends before
// that marker is cut off: the decoder would paint the missing part grey without failing.
TJpegMarkers ReadJpegMarkers(const uchar *data, qint64 size)
{
    TJpegMarkers result;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return result;
    qint64 pos = 2;
    while (pos < size) {
        if (data[pos] != 0xFF) {
            // Stray bytes where a marker belongs: the decoder skips them too.
            const void *ff = std::memchr(data + pos, 0xFF, size_t(size - pos));
            if (!ff)
                return result;
            pos = static_cast<const uchar *>(ff) - data;
        }
        while (pos < size && data[pos] == 0xFF) // fill bytes
            ++pos;
        if (pos >= size)
            return result;
        const uchar marker = data[pos++];
        if (marker == 0xD9) {
            result.Complete = result.FrameSeen;
            return result;
        }
        if (IsStandaloneMarker(marker))
            continue;
        if (pos + 2 > size)
            return result;
        const qint64 length = (qint64(data[pos]) << 8) | data[pos + 1];
        if (length < 2 || pos + length > size)
            return result;
        if (IsFrameMarker(marker) && length >= 7) {
            result.FrameSeen = true;
            result.Arithmetic = marker >= 0xC9;
            result.Height = (data[pos + 3] << 8) | data[pos + 4];
            result.Width = (data[pos + 5] << 8) | data[pos + 6];
        }
        pos += length;
        if (marker != 0xDA)
            continue;
        // The scan's coded data runs to the next marker that is neither a stuffed 0xFF 0x00
        // nor a restart marker.
        for (;;) {
            const void *ff = std::memchr(data + pos, 0xFF, size_t(size - pos));
            if (!ff)
                return result;
            pos = static_cast<const uchar *>(ff) - data;
            if (pos + 1 >= size)
                return result;
            const uchar next = data[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                pos += next == 0xFF ? 1 : 2;
                continue;
            }
            break;
        }
    }
    return result;
}

// The decoder goes on after these complaints and paints what it could not read in grey: for
// a print that is a spoiled sheet, so they count as a failed load. Stray bytes before the end
// marker, which some cameras write, lose nothing and stay a note.
bool IsJpegDamageNote(const QString &note)
{
    if (note.startsWith(QLatin1String("Premature end of JPEG file"))
        || note.startsWith(QLatin1String("Inconsistent progression sequence")))
        return true;
    if (!note.startsWith(QLatin1String("Corrupt JPEG data")))
        return false;
    static const QRegularExpression stray(QStringLiteral("extraneous bytes before marker 0x([0-9a-fA-F]{2})"));
    const QRegularExpressionMatch m = stray.match(note);
    if (!m.hasMatch())
        return true;
    const uint marker = m.captured(1).toUInt(nullptr, 16);
    return marker >= 0xD0 && marker <= 0xD7; // inside the picture data: the data went astray
}

// Collects what the image decoders say while one picture is read, instead of letting it reach
// the terminal ahead of the caller's own message: through Qt's log (JPEG, PNG warnings) or
// straight onto standard error (libpng's errors, libtiff). Standard error is lent to a temporary
// file meanwhile, so one decode runs at a time.
class TDecoderNotes
{
public:
    TDecoderNotes() : FLock(Mutex())
    {
        Current() = this;
        FPrevious = qInstallMessageHandler(&Handler);
        std::fflush(stderr);
        FCapture = std::tmpfile();
        FSavedStderr = FCapture ? ::dup(STDERR_FILENO) : -1;
        if (FSavedStderr >= 0 && ::dup2(::fileno(FCapture), STDERR_FILENO) < 0) {
            ::close(FSavedStderr);
            FSavedStderr = -1;
        }
    }
    ~TDecoderNotes() { Finish(); }
    TDecoderNotes(const TDecoderNotes &) = delete;
    TDecoderNotes &operator=(const TDecoderNotes &) = delete;

    // Gives standard error and Qt's log back; returns every note, one line each.
    QStringList Finish()
    {
        if (FFinished)
            return FNotes;
        FFinished = true;
        std::fflush(stderr);
        if (FSavedStderr >= 0) {
            ::dup2(FSavedStderr, STDERR_FILENO);
            ::close(FSavedStderr);
        }
        qInstallMessageHandler(FPrevious);
        Current() = nullptr;
        if (FCapture) {
            std::rewind(FCapture);
            QByteArray text;
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, FCapture)) > 0 && text.size() < 65536)
                text.append(buffer, qsizetype(n));
            std::fclose(FCapture);
            FCapture = nullptr;
            for (const QString &line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!line.trimmed().isEmpty())
                    FNotes.append(line.trimmed());
        }
        return FNotes;
    }

private:
    static void Handler(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
    {
        TDecoderNotes *notes = Current();
        if (notes && Context.category && std::strncmp(Context.category, "qt.gui.imageio", 14) == 0)
            notes->FNotes.append(Message.trimmed());
        else if (notes && notes->FPrevious)
            notes->FPrevious(Type, Context, Message);
    }
    static TDecoderNotes *&Current()
    {
        static TDecoderNotes *current = nullptr;
        return current;
    }
    static std::mutex &Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    std::unique_lock<std::mutex> FLock;
    QtMessageHandler FPrevious = nullptr;
    std::FILE *FCapture = nullptr;
    int FSavedStderr = -1;
    bool FFinished = false;
    QStringList FNotes;
};

// A decoder's note as a user reads it: without the library's own prefixes and the stand-in
// file name Qt gives libtiff.
QString CleanDecoderNote(QString note)
{
    static const QRegularExpression prefix(QStringLiteral("^(libpng (error|warning): |(TIFF\\w*: )?foo: |TIFF\\w*: )"));
    return note.remove(prefix);
}

// The picture turned upright as its EXIF orientation says, the way Qt's reader turns it: mirror
// and flip first, then a quarter turn clockwise.
QImage ApplyOrientation(QImage Image, QImageIOHandler::Transformations Orientation)
{
    if (Orientation == QImageIOHandler::TransformationNone)
        return Image;
    if (Orientation == QImageIOHandler::TransformationRotate270)
        return Image.transformed(QTransform().rotate(270));
    Image = std::move(Image).mirrored(Orientation & QImageIOHandler::TransformationMirror,
                                      Orientation & QImageIOHandler::TransformationFlip);
    if (Orientation & QImageIOHandler::TransformationRotate90)
        Image = Image.transformed(QTransform().rotate(90));
    return Image;
}

bool TurnsQuarter(QImageIOHandler::Transformations Orientation)
{
    return Orientation & QImageIOHandler::TransformationRotate90;
}

// The screen's resolution, at which a metafile without a size hint is drawn: asked on the GUI
// thread and remembered for loads on other threads; 96 dpi without a screen.
double ScreenDpi()
{
    static std::atomic<double> remembered{96.0};
    if (qGuiApp && QThread::currentThread() == qGuiApp->thread())
        if (const QScreen *screen = QGuiApplication::primaryScreen(); screen && screen->logicalDotsPerInch() > 0)
            remembered = screen->logicalDotsPerInch();
    return remembered;
}

// A file mapped into memory for the decoders that read bytes.
struct TMappedFile
{
    explicit TMappedFile(const QString &FileName) : File(FileName)
    {
        if (File.open(QIODevice::ReadOnly) && File.size() > 0)
            Data = File.map(0, File.size());
        Size = Data ? File.size() : 0;
    }
    QFile File;
    const uchar *Data = nullptr;
    qint64 Size = 0;
};

// Whether Qt's reader takes the file for a TGA picture. Qt's TGA reader loops forever on some
// damaged files, so it never reads one: TGA has no magic number, and a file too short to hold a
// header and a footer apart, not named .tga, can still look like one to it.
bool TakenForTga(const QString &FileName)
{
    return QImageReader(FileName).format() == "tga";
}

TPictureFamily FamilyOf(const TMappedFile &File, const QString &FileName, const QString &Extension)
{
    // Mask files hold JPEG data whatever their bytes look like.
    if (Extension == QLatin1String("mask"))
        return TPictureFamily::None;
    const TPictureFamily family = DetectPictureFamily(File.Data, File.Size, Extension);
    return family == TPictureFamily::None && TakenForTga(FileName) ? TPictureFamily::Tga : family;
}

// The picture through the decoder of its family, with the size checks, the size wish and the
// results of the Qt path. Nothing when the content is not what its name says: Qt's reader may
// still know it.
std::optional<QString> LoadWithDecoder(TBitmap32 *Bitmap32, const TMappedFile &File, TPictureFamily Family,
                                       const TPictureSizeHint &Hint)
{
    const QString prefix = QStringLiteral("LoadPictureToBitmap32: ");
    TDecoderNotes decoderNotes; // libraries that report on standard error
    TDecodeWish wish;
    wish.HintWidth = Hint.Width;
    wish.HintHeight = Hint.Height;
    wish.ScreenDpi = ScreenDpi();
    const TPictureInfo info = ReadPictureInfo(Family, File.Data, File.Size, wish.ScreenDpi);
    if (info.Failure == TDecodeFailure::NotRecognised)
        return std::nullopt;
    if (!info.Ok()) {
        if (!info.Detail.isEmpty())
            WriteLog(QStringLiteral("LoadPictureToBitmap32 - decoder: ") + info.Detail);
        return prefix + info.Why;
    }
    const QString refused = CheckPictureInfo(info, File.Size);
    if (!refused.isEmpty())
        return prefix + refused;
    // Pictures of pixels come at the wished size as a JPEG does; drawings are drawn at the size
    // made from the hint.
    QSize wanted;
    const bool drawing = Family == TPictureFamily::Wmf || Family == TPictureFamily::Emf;
    if (!drawing && Hint.Width > 0 && Hint.Height > 0) {
        const QSize upright = info.Size;
        if (Hint.AtLeast) {
            if (upright.width() > Hint.Width && upright.height() > Hint.Height)
                wish.MinSize = QSize(Hint.Width, Hint.Height);
        } else if (upright.width() > Hint.Width || upright.height() > Hint.Height) {
            wanted = upright.scaled(Hint.Width, Hint.Height, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            wish.MinSize = wanted;
        }
    }
    TDecodedPicture decoded = DecodePicture(Family, File.Data, File.Size, wish);
    for (const QString &note : decoderNotes.Finish())
        WriteLog(QStringLiteral("LoadPictureToBitmap32 - decoder: ") + note);
    if (decoded.Image.isNull() && !decoded.Detail.isEmpty())
        WriteLog(QStringLiteral("LoadPictureToBitmap32 - decoder: ") + decoded.Detail);
    if (decoded.Image.isNull())
        return prefix + (decoded.Why.isEmpty() ? QStringLiteral("the %1 file cannot be decoded").arg(PictureFamilyName(Family)) : decoded.Why);
    const QSize decodedSize = decoded.Image.size();
    *Bitmap32 = TBitmap32(std::move(decoded.Image));
    if (Bitmap32->Empty())
        return prefix + QStringLiteral("not enough memory for a picture of %1 x %2 pixels").arg(decodedSize.width()).arg(decodedSize.height());
    if (wanted.isValid() && (Bitmap32->Width() != wanted.width() || Bitmap32->Height() != wanted.height()))
        ResizeBitmap32(Bitmap32, wanted.width(), wanted.height(), false);
    Bitmap32->DrawMode = dmBlend;
    return QString();
}

// A GIF's first frame (its place on the logical screen), from its image descriptor after the
// global colour table and any extensions; nothing when the file ends before it.
std::optional<QRect> GifFirstFrame(const uchar *Data, qint64 Size)
{
    if (Size < 13)
        return std::nullopt;
    qint64 at = 13;
    if (Data[10] & 0x80)
        at += 3 * (qint64(2) << (Data[10] & 7));
    while (at < Size && Data[at] == 0x21) { // an extension: its label, then blocks up to an empty one
        at += 2;
        while (at < Size && Data[at] != 0)
            at += 1 + Data[at];
        ++at;
    }
    if (at + 9 > Size || Data[at] != 0x2C)
        return std::nullopt;
    const uchar *d = Data + at + 1;
    return QRect(qFromLittleEndian<quint16>(d), qFromLittleEndian<quint16>(d + 2), qFromLittleEndian<quint16>(d + 4),
                 qFromLittleEndian<quint16>(d + 6));
}

// A GIF's logical screen larger than the picture its file can hold (over 4 megapixels, and over
// its first frame or what its bytes can code: LZW codes of 3 to 12 bits, each string at most one
// longer than the one before and at most 4096 pixels, give under 4 x bytes^2 and under 2731 x
// bytes pixels): Qt's reader paints the frames onto the whole screen, so a file of a few bytes
// would take a gigabyte and seconds. Empty when the GIF is none such.
QString GifScreenFault(const QString &FileName, const QSize &Screen)
{
    const qint64 screen = qint64(Screen.width()) * Screen.height();
    if (screen <= 4'000'000)
        return QString();
    QFile file(FileName);
    const uchar *data = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
    const QRect frame = data ? GifFirstFrame(data, file.size()).value_or(QRect()) : QRect();
    const qint64 bytes = file.size();
    const qint64 coded = std::min({qint64(frame.width()) * frame.height(), 4 * bytes * bytes, 2731 * bytes});
    if (screen <= coded)
        return QString();
    return QStringLiteral("the GIF's screen of %1 x %2 pixels is far larger than the picture its %3 bytes hold")
        .arg(Screen.width())
        .arg(Screen.height())
        .arg(bytes);
}

// The size Qt's reader decodes a picture at, as stored. Its GIF reader tells the first frame's
// size but paints the frames onto the whole logical screen; a side the screen leaves at 0 reaches
// as far as the first frame does. For a GIF that is the size read from the file's header.
QSize ReaderSize(QImageReader &Reader, const QString &FileName)
{
    const QSize told = Reader.size();
    if (Reader.format() != "gif")
        return told;
    QFile file(FileName);
    const uchar *data = file.open(QIODevice::ReadOnly) && file.size() >= 10 ? file.map(0, file.size()) : nullptr;
    if (!data)
        return told;
    QSize screen(qFromLittleEndian<quint16>(data + 6), qFromLittleEndian<quint16>(data + 8));
    if (screen.width() == 0 || screen.height() == 0) {
        const std::optional<QRect> frame = GifFirstFrame(data, file.size());
        if (!frame)
            return told;
        screen = QSize(screen.width() > 0 ? screen.width() : frame->x() + frame->width(),
                       screen.height() > 0 ? screen.height() : frame->y() + frame->height());
    }
    return screen.width() > 0 && screen.height() > 0 ? screen : told;
}

} // namespace

QString LoadPictureToBitmap32(TBitmap32 *Bitmap32, const QString &FileName, int Width, int Height)
{
    return LoadPictureToBitmap32(Bitmap32, FileName, TPictureSizeHint{Width, Height, false});
}

QSize UprightPictureFileSize(const QString &FileName)
{
    // A damaged header makes the decoders talk; the load that follows reports it.
    TDecoderNotes quiet;
    {
        const TMappedFile file(FileName);
        const TPictureFamily family = FamilyOf(file, FileName, QFileInfo(FileName).suffix().toLower());
        if (family != TPictureFamily::None) {
            const TPictureInfo info = ReadPictureInfo(family, file.Data, file.Size, ScreenDpi());
            if (info.Failure != TDecodeFailure::NotRecognised)
                return info.Ok() ? info.Size : QSize();
        }
    }
    QImageReader reader(FileName);
    if (reader.format() == "tga") // what our TGA decoder did not recognise
        return QSize();
    reader.setAutoTransform(true);
    QSize size = ReaderSize(reader, FileName);
    const QImageIOHandler::Transformations chunkTurn =
        reader.transformation() == QImageIOHandler::TransformationNone ? ContainerExifOrientation(FileName) : QImageIOHandler::TransformationNone;
    if (size.isValid() && TurnsQuarter(reader.transformation() | chunkTurn))
        size.transpose();
    if (!size.isValid()) // an icon whose directory Qt's reader refuses
        if (const std::optional<QImage> icon = ReadIcoWithRepairedDirectory(FileName))
            size = icon->size();
    return size;
}

static QString LoadPicture(TBitmap32 *Bitmap32, const QString &FileName, const TPictureSizeHint &Hint)
{
    if (!Bitmap32)
        return QStringLiteral("Bitmap32 for LoadPictureToBitmap32 is nil");
    const QFileInfo info(FileName);
    if (FileName.isEmpty() || !info.exists())
        return QStringLiteral("File not found");
    // The export command's words, which the dialog shows in the interface language.
    if (info.isDir())
        return QStringLiteral("it is a folder");

    Bitmap32->SetSize(0, 0);

    const QString extension = info.suffix().toLower();
    {
        const TMappedFile file(FileName);
        const TPictureFamily family = FamilyOf(file, FileName, extension);
        if (family != TPictureFamily::None)
            if (const std::optional<QString> result = LoadWithDecoder(Bitmap32, file, family, Hint))
                return *result;
    }

    QImageReader::setAllocationLimit(DecodeLimitMegabytes);
    TDecoderNotes decoderNotes; // the reader decodes headers already when asked for the format and size
    QImageReader reader(FileName);
    reader.setAutoTransform(true); // EXIF orientation: pictures come out upright
    if (extension == QLatin1String("mask")) {
        // Mask files hold JPEG data whatever their name says.
        reader.setFormat("jpeg");
        reader.setDecideFormatFromContent(false);
    }
    const bool hinted = Hint.Width > 0 && Hint.Height > 0;
    // The size the picture is wanted in (upright) and the same in the file's own orientation.
    // WebP and PNG keep their EXIF orientation in a chunk that Qt's readers do not turn by.
    const QImageIOHandler::Transformations chunkTurn =
        reader.transformation() == QImageIOHandler::TransformationNone ? ContainerExifOrientation(FileName) : QImageIOHandler::TransformationNone;
    const QImageIOHandler::Transformations orientation = hinted ? reader.transformation() | chunkTurn : QImageIOHandler::TransformationNone;
    const QSize stored = ReaderSize(reader, FileName);
    QSize wanted; // fit into: the exact result size; empty when the picture is not reduced
    QSize atLeastStored; // at least: the smallest stored size that serves
    if (hinted && stored.isValid()) {
        const QSize upright = TurnsQuarter(orientation) ? stored.transposed() : stored;
        if (Hint.AtLeast) {
            if (upright.width() > Hint.Width && upright.height() > Hint.Height)
                atLeastStored = TurnsQuarter(orientation) ? QSize(Hint.Height, Hint.Width) : QSize(Hint.Width, Hint.Height);
        } else if (upright.width() > Hint.Width || upright.height() > Hint.Height) {
            wanted = upright.scaled(Hint.Width, Hint.Height, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        }
    }
    const QSize wantedStored = TurnsQuarter(orientation) ? wanted.transposed() : wanted;

    QImage image;
    const QByteArray format = reader.format();
    if (format == "tga") // what our TGA decoder did not recognise
        return QStringLiteral("Invalid image format");
    if (format == "bmp" && IsTruncatedBmp(FileName))
        return QStringLiteral("LoadPictureToBitmap32: the file is cut off before the end of its pixel data");
    // Sizes that cannot be real are refused before the decoder allocates for them: a damaged or
    // hostile header would otherwise take gigabytes and seconds to paint a grey picture.
    const QSize &claimed = stored; // read once: for a GIF it walks the file to its first frame
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > MaxPicturePixels)
        return QStringLiteral("LoadPictureToBitmap32: ") + PixelLimitText(claimed.width(), claimed.height());
    if (format == "gif" && claimed.isValid())
        if (const QString fault = GifScreenFault(FileName, claimed); !fault.isEmpty())
            return QStringLiteral("LoadPictureToBitmap32: ") + fault;
    const auto tooSmall = [&](qint64 width, qint64 height) {
        return QStringLiteral("LoadPictureToBitmap32: ") + TooShortText(width, height, info.size());
    };
    if (format == "png" && claimed.isValid() && info.size() < SmallestPngFile(FileName))
        return tooSmall(claimed.width(), claimed.height());
    QFile file(FileName);
    const uchar *jpegData = nullptr;
    if (format == "jpeg") {
        const uchar *data = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
        if (data) {
            const TJpegMarkers markers = ReadJpegMarkers(data, file.size());
            // Huffman coding spends at least one bit on every 8 x 8 block of the picture.
            const qint64 blocks = ((qint64(markers.Width) + 7) / 8) * ((qint64(markers.Height) + 7) / 8);
            if (markers.FrameSeen && !markers.Arithmetic && file.size() * 8 < blocks)
                return tooSmall(markers.Width, markers.Height);
            if (!markers.Complete)
                return QStringLiteral("LoadPictureToBitmap32: the file is cut off or damaged: its picture data ends early");
            jpegData = data;
        }
    }
    // A reduced JPEG is decoded at M/8 of its size inside the decoder, much cheaper than a full
    // decode and a resize. What that decoder does not take (CMYK, any complaint about the data)
    // goes to Qt's reader below, which judges every note of the decoder.
    bool decoded = false;
    const QSize minStored = wantedStored.isValid() ? wantedStored : atLeastStored;
    if (jpegData && minStored.isValid()) {
        const QSize scaled = JpegScaledSize(jpegData, file.size(), minStored);
        if (scaled.isValid() && scaled != stored) {
            TJpegScaledDecode fast = DecodeJpegScaled(jpegData, file.size(), minStored);
            if (fast.Image.isNull()) {
                WriteLog(QStringLiteral("LoadPictureToBitmap32 - scaled JPEG decode not used: ") + fast.Failure);
            } else {
                image = ApplyOrientation(std::move(fast.Image), orientation);
                decoded = true;
            }
        }
    }
    // Variants Qt's reader draws wrongly or refuses, read at full size and resized below.
    if (!decoded && format == "png")
        if (std::optional<QImage> keyed = ReadPng16WithColourKey(FileName))
            decoded = !(image = std::move(*keyed)).isNull();
    if (!decoded && (format == "bmp" || format.isEmpty())) // a header Qt refuses leaves no format
        if (std::optional<QImage> fixed = ReadBmpQtMisreads(FileName))
            decoded = !(image = std::move(*fixed)).isNull();
    if (!decoded && (format == "ico" || format == "cur" || format.isEmpty())) // a directory Qt refuses leaves no format
        if (std::optional<QImage> fixed = ReadIcoWithRepairedDirectory(FileName))
            decoded = !(image = std::move(*fixed)).isNull();
    if (!decoded && format == "tiff") {
        TTiffOwnDecode tiff = DecodeTiffQtMisreads(FileName);
        if (tiff.Taken && tiff.Image.isNull())
            return QStringLiteral("LoadPictureToBitmap32: ") + tiff.Failure;
        if (tiff.Taken)
            decoded = !(image = ApplyOrientation(std::move(tiff.Image), tiff.Orientation)).isNull();
    }
    if (!decoded && wantedStored.isValid())
        reader.setScaledSize(wantedStored); // the reader decodes at a reduced size where it can
    const bool read = decoded || reader.read(&image);
    const QStringList notes = decoderNotes.Finish();
    for (const QString &note : notes)
        WriteLog(QStringLiteral("LoadPictureToBitmap32 - decoder: ") + note);
    if (!read) {
        if (reader.error() == QImageReader::UnsupportedFormatError)
            return QStringLiteral("Invalid image format");
        QStringList reasons;
        for (const QString &note : notes)
            reasons.append(CleanDecoderNote(note));
        // Without a format the reader took the file up by a guess: its bytes tell what it is.
        const QByteArray kind = format.isEmpty() ? PictureKindByContent(FileName) : format;
        if (kind.isEmpty())
            return QStringLiteral("Invalid image format");
        return QStringLiteral("LoadPictureToBitmap32: ") + QtReadFailureText(kind, reasons);
    }
    if (chunkTurn != QImageIOHandler::TransformationNone)
        image = ApplyOrientation(std::move(image), chunkTurn);
    if (format == "jpeg")
        for (const QString &note : notes)
            if (IsJpegDamageNote(note))
                return QStringLiteral("LoadPictureToBitmap32: the file is damaged: ") + note;
    if (qint64(image.width()) * image.height() > MaxPicturePixels) // formats that tell their size only when read
        return QStringLiteral("LoadPictureToBitmap32: the picture has %1; pictures of more than %2 megapixels are not loaded")
            .arg(PixelCountText(image.width(), image.height()))
            .arg(MaxPicturePixels / 1'000'000);
    if (image.width() < 1 || image.height() < 1) {
        Bitmap32->DrawMode = dmBlend;
        return QStringLiteral("Invalid image format");
    }
    // Converted in place where it can be, and handed over: a large picture is never held twice.
    const QSize size = image.size();
    if (!image.hasAlphaChannel())
        image.convertTo(QImage::Format_RGB32);
    *Bitmap32 = TBitmap32(std::move(image));
    if (Bitmap32->Empty())
        return QStringLiteral("LoadPictureToBitmap32: not enough memory for a picture of %1 x %2 pixels").arg(size.width()).arg(size.height());
    // The scaled decode gives the nearest M/8 size; the exact size is made by our own resampler.
    if (decoded && wanted.isValid() && (Bitmap32->Width() != wanted.width() || Bitmap32->Height() != wanted.height()))
        ResizeBitmap32(Bitmap32, wanted.width(), wanted.height(), false);
    Bitmap32->DrawMode = dmBlend;
    return QString();
}

QString LoadPictureToBitmap32(TBitmap32 *Bitmap32, const QString &FileName, const TPictureSizeHint &Hint)
{
    // An allocation that fails (Qt's readers, the conversions) ends the load, not the program.
    try {
        return LoadPicture(Bitmap32, FileName, Hint);
    } catch (const std::bad_alloc &) {
        if (Bitmap32)
            Bitmap32->SetSize(0, 0);
        return QStringLiteral("LoadPictureToBitmap32: ") + NoMemoryText();
    }
}

TRect FitRectProportional(const TRect &Rect, int Width, int Height, uint8_t HAlign, uint8_t VAlign)
{
    TRect result = Rect;
    if (Width < 1 || Height < 1)
        return result;
    const double rw = Rect.Width();
    const double rh = Rect.Height();
    const double k = static_cast<double>(Width) / Height;
    const double m = rh != 0 ? rw / rh : 0;
    if (k > m) {
        result.Left = Rect.Left;
        result.Top = RoundHalfEven((rh - rw / k) / 2 + Rect.Top);
        result.Right = result.Left + Rect.Width();
        result.Bottom = result.Top + RoundHalfEven(rw / k);
    } else {
        const double q = static_cast<double>(Height) / Width;
        result.Left = RoundHalfEven((rw - rh / q) / 2 + Rect.Left);
        result.Top = Rect.Top;
        result.Right = result.Left + RoundHalfEven(rh / q);
        result.Bottom = result.Top + Rect.Height();
    }
    const int fw = result.Width();
    const int fh = result.Height();
    if (HAlign == 0) {
        result.Left = Rect.Left;
        result.Right = Rect.Left + fw;
    } else if (HAlign == 1) {
        result.Right = Rect.Right;
        result.Left = Rect.Right - fw;
    }
    if (VAlign == 0) {
        result.Top = Rect.Top;
        result.Bottom = Rect.Top + fh;
    } else if (VAlign == 1) {
        result.Bottom = Rect.Bottom;
        result.Top = Rect.Bottom - fh;
    }
    return result;
}

bool ResizeBitmap32(TBitmap32 *Bitmap, int Width, int Height, bool KeepAspect, TResampler Resampler)
{
    if (!Bitmap)
        return false;
    if (Bitmap->Width() == Width && Bitmap->Height() == Height)
        return true;
    TBitmap32 copy = *Bitmap; // shares the pixels; the resize below detaches the target
    copy.Resampler = Resampler;
    if (KeepAspect) {
        const TRect fitted = FitRectProportional({0, 0, Width, Height}, copy.Width(), copy.Height());
        Width = fitted.Width();
        Height = fitted.Height();
    }
    const TDrawMode mode = Bitmap->DrawMode;
    const TResampler resampler = Bitmap->Resampler;
    Bitmap->SetSize(Width, Height);
    copy.DrawMode = dmOpaque; // a resize copies the pixels, alpha included
    Bitmap->Draw(Bitmap->BoundsRect(), copy.BoundsRect(), copy);
    Bitmap->DrawMode = mode;
    Bitmap->Resampler = resampler;
    return true;
}

QImage Bitmap32ToIEBitmap(const TBitmap32 &Bitmap)
{
    return Bitmap.Image();
}

void OrvoImageUtilsInitialization()
{
    WriteLog(QStringLiteral("OrvoImageUtils - initS"));
    WriteLog(QStringLiteral("OrvoImageUtils - initE"));
}

void OrvoImageUtilsFinalization()
{
    WriteLog(QStringLiteral("OrvoImageUtils - finS"));
    WriteLog(QStringLiteral("OrvoImageUtils - finE"));
}

QStringList PictureFilePatterns()
{
    QStringList extensions = DecoderFileExtensions();
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        extensions << QString::fromLatin1(format).toLower();
    // The other names of those types (.jpe, .jfif ...), as the system's MIME database knows them.
    const QMimeDatabase mime;
    for (const QByteArray &type : QImageReader::supportedMimeTypes())
        for (const QString &glob : mime.mimeTypeForName(QString::fromLatin1(type)).globPatterns())
            if (glob.startsWith(QLatin1String("*.")) && !glob.mid(2).contains(QLatin1Char('*')))
                extensions << glob.mid(2).toLower();
    // Names that neither Qt nor the MIME database give, of files Qt's reader knows by their
    // content: a portable anymap (PBM, PGM or PPM inside), and a multi-picture JPEG from stereo
    // cameras, read as its first frame.
    extensions << QStringLiteral("pnm") << QStringLiteral("mpo");
    extensions.sort();
    extensions.removeDuplicates();
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return patterns;
}

QString LoadErrorForUser(const QString &LoadError)
{
    static const QString internal = QStringLiteral("LoadPictureToBitmap32: ");
    return LoadError.startsWith(internal) ? LoadError.mid(internal.size()) : LoadError;
}
