#include "imaging/PictureFile.h"

#include "imaging/BmpQtMisreads.h"
#include "imaging/ContainerExifOrientation.h"
#include "imaging/IcoDirectoryRepair.h"
#include "imaging/JpegScaledDecode.h"
#include "imaging/PictureKindByContent.h"
#include "imaging/PngColourKey16.h"
#include "imaging/QtReadFailureText.h"
#include "imaging/TiffOwnDecode.h"
#include "imaging/OrvoImageUtils.h"
#include "support/Logs.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QTransform>
#include <QtEndian>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

namespace {

// Large enough for a 600 dpi poster, small enough that a damaged header cannot take all memory.
constexpr int DecodeLimitMegabytes = 2048;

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

// What Qt's readers say reaches the program through Qt's log (JPEG, PNG warnings), and what
// libtiff says behind Qt's TIFF reader through libtiff's handlers. Both are routed once, for the
// whole program, to the decode running on the calling thread (TDecodeScope); everything else,
// and everything said outside a decode, goes where it went before.
QtMessageHandler PreviousQtHandler = nullptr;
TIFFErrorHandler PreviousTiffWarning = nullptr;
TIFFErrorHandler PreviousTiffError = nullptr;

void QtImageMessage(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
{
    TDecodeContext *decode = TDecodeScope::Current();
    if (decode && Context.category && std::strncmp(Context.category, "qt.gui.imageio", 14) == 0)
        decode->Note(Message);
    else if (PreviousQtHandler)
        PreviousQtHandler(Type, Context, Message);
}

void TiffMessage(TIFFErrorHandler Previous, const char *Module, const char *Format, va_list Arguments)
{
    TDecodeContext *decode = TDecodeScope::Current();
    if (!decode) {
        if (Previous)
            Previous(Module, Format, Arguments);
        return;
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, Format, Arguments);
    QString note = QString::fromLocal8Bit(text);
    // Qt's TIFF reader names its device "foo" to libtiff, which some messages start with.
    if (note.startsWith(QLatin1String("foo: ")))
        note.remove(0, 5);
    decode->Note(note);
}

void TiffWarning(const char *Module, const char *Format, va_list Arguments)
{
    TiffMessage(PreviousTiffWarning, Module, Format, Arguments);
}

void TiffError(const char *Module, const char *Format, va_list Arguments)
{
    TiffMessage(PreviousTiffError, Module, Format, Arguments);
}

void RouteLibraryMessages()
{
    static std::once_flag routed;
    std::call_once(routed, [] {
        PreviousQtHandler = qInstallMessageHandler(&QtImageMessage);
        PreviousTiffWarning = TIFFSetWarningHandler(&TiffWarning);
        PreviousTiffError = TIFFSetErrorHandler(&TiffError);
    });
}

} // namespace

// libpng, behind Qt's PNG reader, writes its errors on standard error (Qt gives it a function
// for warnings only), so a PNG's chunks are checked before Qt's reader sees them: each inside the
// file, with the CRC it claims, the header first and the end after the picture data. Empty when
// they are sound, else libpng's words for the fault.
QString PngChunkFault(const uchar *Data, qint64 Size)
{
    if (!Data || Size < 8 || std::memcmp(Data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return QString();
    qint64 at = 8;
    bool first = true, pictureData = false;
    while (Size - at >= 12) {
        const qint64 length = qFromBigEndian<quint32>(Data + at);
        const QString name = QString::fromLatin1(reinterpret_cast<const char *>(Data + at + 4), 4);
        if (length > 0x7FFFFFFF || length > Size - at - 12)
            return QStringLiteral("the file is cut off inside its %1 chunk").arg(name);
        const uLong crc = crc32(crc32(0, nullptr, 0), Data + at + 4, uInt(length + 4));
        if (crc != qFromBigEndian<quint32>(Data + at + 8 + length))
            return name + QStringLiteral(": CRC error");
        if (first && name != QLatin1String("IHDR"))
            return QStringLiteral("Missing IHDR before ") + name;
        first = false;
        if (name == QLatin1String("IDAT"))
            pictureData = true;
        else if (name == QLatin1String("IEND"))
            return pictureData ? QString() : QStringLiteral("IEND: out of place");
        at += length + 12;
    }
    return QStringLiteral("the file is cut off before its end");
}

namespace {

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

// Qt's BMP reader shows a cut-off file as a picture with garbage rows. An uncompressed BMP says
// exactly how long its pixel data is, so a file shorter than that is reported as damaged.
bool IsTruncatedBmp(const uchar *Data, qint64 Size)
{
    if (!Data || Size < 34 || Data[0] != 'B' || Data[1] != 'M')
        return false;
    const auto u32 = [&](size_t at) { return qFromLittleEndian<quint32>(Data + at); };
    const auto u16 = [&](size_t at) { return qFromLittleEndian<quint16>(Data + at); };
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
    // In floating point: a hostile header's rows times its height may pass 2^63.
    const double needed = double(u32(10)) + double(stride) * double(std::abs(height));
    return double(Size) < needed;
}

} // namespace

// The smallest file that can hold a PNG picture of these dimensions: its rows, a filter byte
// each, deflated at best 1032 to 1.
qint64 SmallestPngFile(const uchar *Data, qint64 Size)
{
    if (!Data || Size < 29 || std::memcmp(Data + 12, "IHDR", 4) != 0)
        return 0;
    const qint64 width = qFromBigEndian<quint32>(Data + 16);
    const qint64 height = qFromBigEndian<quint32>(Data + 20);
    const int depth = Data[24];
    int channels = 0;
    switch (Data[25]) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
    }
    const qint64 bitsPerPixel = qint64(depth) * channels;
    const auto rawBytes = [&](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + (w * bitsPerPixel + 7) / 8) : 0; };
    if (Data[28] == 0)
        return rawBytes(width, height) / 1032;
    // Interlaced: seven passes over parts of the picture, each with its own rows.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 raw = 0;
    for (const auto &p : passes)
        raw += rawBytes((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    return raw / 1032;
}

namespace {

// A GIF's logical screen larger than the picture its file can hold (over 4 megapixels, and over
// its first frame or what its bytes can code: LZW codes of 3 to 12 bits, each string at most one
// longer than the one before and at most 4096 pixels, give under 4 x bytes^2 and under 2731 x
// bytes pixels): Qt's reader paints the frames onto the whole screen, so a file of a few bytes
// would take a gigabyte and seconds. Empty when the GIF is none such.
QString GifScreenFault(const uchar *Data, qint64 Size, const QSize &Screen)
{
    const qint64 screen = qint64(Screen.width()) * Screen.height();
    if (screen <= 4'000'000)
        return QString();
    const QRect frame = Data ? GifFirstFrame(Data, Size).value_or(QRect()) : QRect();
    const qint64 bytes = Size;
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
QSize ReaderSize(QImageReader &Reader, const uchar *Data, qint64 Size)
{
    const QSize told = Reader.size();
    if (Reader.format() != "gif" || !Data || Size < 10)
        return told;
    QSize screen(qFromLittleEndian<quint16>(Data + 6), qFromLittleEndian<quint16>(Data + 8));
    if (screen.width() == 0 || screen.height() == 0) {
        const std::optional<QRect> frame = GifFirstFrame(Data, Size);
        if (!frame)
            return told;
        screen = QSize(screen.width() > 0 ? screen.width() : frame->x() + frame->width(),
                       screen.height() > 0 ? screen.height() : frame->y() + frame->height());
    }
    return screen.width() > 0 && screen.height() > 0 ? screen : told;
}

// ---- the kinds Qt's reader reads -----------------------------------------------------------------

// A picture that Qt's reader reads from the opened file (the reader takes the kind from the
// file's name first, then from its content, as it does for a name). Before the reader decodes,
// the check its kind needs: Qt's readers trust headers that a damaged or hostile file fills in.
class TQtOpened final : public TOpenedPicture
{
public:
    TQtOpened(QFile &File, const uchar *Data, qint64 Size, const QString &Extension) : FData(Data), FSize(Size)
    {
        FFileBytes = Size;
        if (File.isOpen())
            File.seek(0);
        FReader = std::make_unique<QImageReader>(&File);
        FReader->setAutoTransform(true); // EXIF orientation: pictures come out upright
        if (Extension == QLatin1String("mask")) {
            // Mask files hold JPEG data whatever their name says.
            FReader->setFormat("jpeg");
            FReader->setDecideFormatFromContent(false);
        }
        FFormat = FReader->format();
        if (FFormat == "tga") { // what our TGA decoder did not recognise
            FInfo = InfoFailure(TDecodeFailure::NotRecognised, QString());
            return;
        }
        // libpng reads the header as soon as the size is asked for, and tells a fault there on
        // standard error: a PNG's chunks are checked before.
        if (FFormat == "png")
            FChunkFault = PngChunkFault(Data, Size);
        if (!FChunkFault.isEmpty())
            return;
        FOrientation = FReader->transformation();
        // WebP and PNG keep their EXIF orientation in a chunk that Qt's readers do not turn by.
        if (FOrientation == QImageIOHandler::TransformationNone)
            FChunkTurn = ContainerExifOrientation(Data, Size);
        FStored = ReaderSize(*FReader, Data, Size);
        if (!FStored.isValid() && IsIconKind()) // an icon whose directory Qt's reader refuses
            if (const std::optional<QImage> icon = ReadIcoWithRepairedDirectory(Data, Size))
                FStored = icon->size();
        FInfo.Size = FStored.isValid() && TurnsQuarter(FOrientation | FChunkTurn) ? FStored.transposed() : FStored;
    }

    // The format that Qt's reader took the file for.
    const QByteArray &Format() const { return FFormat; }
    // The format the reader names now: after a failed read, none where it had only guessed.
    QByteArray FormatAfterRead() const { return FReader->format(); }
    // Whether the last decode failed in the reader itself, which gives only a general reason.
    bool ReaderFailed() const { return FReaderFailed; }

protected:
    TDecodedPicture DecodeOpened(const TDecodeWish &Wish, TDecodeContext &Context) override;

private:
    QString Guard() const;
    // A directory Qt's reader refuses leaves it without a format.
    bool IsIconKind() const { return FFormat == "ico" || FFormat == "cur" || FFormat.isEmpty(); }
    // The variants Qt's reader refuses or draws wrongly, read by our own small readers; false
    // when the file is none of them, else Image holds the picture (null with Failure set when
    // the variant is damaged).
    bool DecodeVariant(QImage &Image, QString &Failure) const;

    const uchar *FData;
    qint64 FSize;
    std::unique_ptr<QImageReader> FReader;
    QByteArray FFormat;
    QImageIOHandler::Transformations FOrientation = QImageIOHandler::TransformationNone;
    QImageIOHandler::Transformations FChunkTurn = QImageIOHandler::TransformationNone;
    QSize FStored;
    QString FChunkFault;
    bool FReaderFailed = false;
};

QString TQtOpened::Guard() const
{
    const QSize &claimed = FStored;
    if (!FChunkFault.isEmpty())
        return DamagedText(QStringLiteral("PNG"), FChunkFault);
    if (FFormat == "bmp" && IsTruncatedBmp(FData, FSize))
        return QStringLiteral("the file is cut off before the end of its pixel data");
    // Sizes that cannot be real are refused before the decoder allocates for them: a damaged or
    // hostile header would otherwise take gigabytes and seconds to paint a grey picture.
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > MaxPicturePixels)
        return PixelLimitText(claimed.width(), claimed.height());
    if (FFormat == "gif" && claimed.isValid())
        if (const QString fault = GifScreenFault(FData, FSize, claimed); !fault.isEmpty())
            return fault;
    if (FFormat == "png" && claimed.isValid() && FSize < SmallestPngFile(FData, FSize))
        return TooShortText(claimed.width(), claimed.height(), FSize);
    if (FFormat == "jpeg" && FData) {
        const TJpegMarkers markers = ReadJpegMarkers(FData, FSize);
        // Huffman coding spends at least one bit on every 8 x 8 block of the picture.
        const qint64 blocks = ((qint64(markers.Width) + 7) / 8) * ((qint64(markers.Height) + 7) / 8);
        if (markers.FrameSeen && !markers.Arithmetic && FSize * 8 < blocks)
            return TooShortText(markers.Width, markers.Height, FSize);
        if (!markers.Complete)
            return QStringLiteral("the file is cut off or damaged: its picture data ends early");
    }
    return QString();
}

bool TQtOpened::DecodeVariant(QImage &Image, QString &Failure) const
{
    std::optional<QImage> fixed;
    if (FFormat == "png")
        fixed = ReadPng16WithColourKey(FData, FSize);
    if (!fixed && (FFormat == "bmp" || FFormat.isEmpty())) // a header Qt refuses leaves no format
        fixed = ReadBmpQtMisreads(FData, FSize);
    if (!fixed && IsIconKind())
        fixed = ReadIcoWithRepairedDirectory(FData, FSize);
    if (fixed) {
        Image = std::move(*fixed);
        return !Image.isNull();
    }
    if (FFormat == "tiff") {
        TTiffOwnDecode tiff = DecodeTiffQtMisreads(FData, FSize);
        if (!tiff.Taken)
            return false;
        if (tiff.Image.isNull())
            Failure = tiff.Failure;
        else
            Image = ApplyOrientation(std::move(tiff.Image), tiff.Orientation);
        return true;
    }
    return false;
}

TDecodedPicture TQtOpened::DecodeOpened(const TDecodeWish &Wish, TDecodeContext &Context)
{
    if (const QString refused = Guard(); !refused.isEmpty())
        return DecodeFailure(TDecodeFailure::Damaged, refused);
    const bool turns = TurnsQuarter(FOrientation | FChunkTurn);
    // The size the picture is wanted in, as stored: exactly, or at least.
    const QSize minStored = Wish.MinSize.isValid() ? (turns ? Wish.MinSize.transposed() : Wish.MinSize) : QSize();
    const QSize wantedStored = Wish.ExactSize ? minStored : QSize();

    // A reduced JPEG is decoded at M/8 of its size inside the decoder, much cheaper than a full
    // decode and a resize. What that decoder does not take (CMYK, any complaint about the data)
    // goes to Qt's reader below, which judges every note of the decoder.
    QImage image;
    bool decoded = false;
    if (FFormat == "jpeg" && FData && minStored.isValid()) {
        const QSize scaled = JpegScaledSize(FData, FSize, minStored);
        if (scaled.isValid() && scaled != FStored) {
            TJpegScaledDecode fast = DecodeJpegScaled(FData, FSize, minStored);
            if (fast.Image.isNull()) {
                WriteLog(QStringLiteral("LoadPictureToBitmap32 - scaled JPEG decode not used: ") + fast.Failure);
            } else {
                image = ApplyOrientation(std::move(fast.Image), FOrientation);
                decoded = true;
            }
        }
    }
    // Variants Qt's reader draws wrongly or refuses, read at full size (the loader resizes).
    if (!decoded) {
        QString failure;
        if (DecodeVariant(image, failure)) {
            if (image.isNull())
                return DecodeFailure(TDecodeFailure::Damaged, failure);
            decoded = true;
        }
    }
    if (!decoded && wantedStored.isValid())
        FReader->setScaledSize(wantedStored); // the reader decodes at a reduced size where it can
    if (!decoded && Context.StopRequested())
        return StoppedFailure();
    if (!decoded && !FReader->read(&image)) {
        if (FReader->error() == QImageReader::UnsupportedFormatError)
            return DecodeFailure(TDecodeFailure::NotRecognised, QString());
        // The reader's own words; the loader adds what the libraries said.
        FReaderFailed = true;
        return DecodeFailure(TDecodeFailure::Damaged, FReader->errorString());
    }
    if (FChunkTurn != QImageIOHandler::TransformationNone)
        image = ApplyOrientation(std::move(image), FChunkTurn);
    TDecodedPicture result;
    result.Image = std::move(image);
    return result;
}

// Whether Qt's reader takes the file for a TGA picture. Qt's TGA reader loops forever on some
// damaged files, so it never reads one: TGA has no magic number, and a file too short to hold a
// header and a footer apart, not named .tga, can still look like one to it.
bool TakenForTga(QFile &File)
{
    File.seek(0);
    return QImageReader(&File).format() == "tga";
}

// The size a hint asks a picture of Upright size in, for the decoders: whether it is reduced,
// and to what (ExactSize: fitted inside the hint; else at least the hint).
TDecodeWish WishFor(const TPictureSizeHint &Hint, QSize Upright, bool Drawing)
{
    TDecodeWish wish;
    wish.HintWidth = Hint.Width;
    wish.HintHeight = Hint.Height;
    wish.ScreenDpi = ScreenDpi();
    // Pictures of pixels come at the wished size; drawings are drawn at the size made from the
    // hint.
    if (Drawing || Hint.Width < 1 || Hint.Height < 1 || !Upright.isValid())
        return wish;
    if (Hint.AtLeast) {
        if (Upright.width() > Hint.Width && Upright.height() > Hint.Height)
            wish.MinSize = QSize(Hint.Width, Hint.Height);
    } else if (Upright.width() > Hint.Width || Upright.height() > Hint.Height) {
        wish.MinSize = Upright.scaled(Hint.Width, Hint.Height, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        wish.ExactSize = true;
    }
    return wish;
}

TLoadError Failed(TLoadErrorKind Kind, const QString &Detail = QString())
{
    return TLoadError{Kind, Detail};
}

TLoadErrorKind KindOf(TDecodeFailure Failure)
{
    switch (Failure) {
    case TDecodeFailure::None: return TLoadErrorKind::None;
    case TDecodeFailure::NotRecognised: return TLoadErrorKind::InvalidFormat;
    case TDecodeFailure::Damaged: return TLoadErrorKind::Damaged;
    case TDecodeFailure::Unsupported: return TLoadErrorKind::Unsupported;
    case TDecodeFailure::NoMemory: return TLoadErrorKind::NoMemory;
    case TDecodeFailure::Stopped: return TLoadErrorKind::Stopped;
    }
    return TLoadErrorKind::Damaged;
}

} // namespace

struct TPictureFile::TOpened
{
    std::unique_ptr<TOpenedPicture> Picture;
    TQtOpened *Qt = nullptr; // Picture, when Qt's reader reads it
    QString Kind;            // the decoder's name for our kinds
    bool Drawing = false;
};

TPictureFile::TPictureFile(const QString &FileName) : FFileName(FileName), FFile(FileName)
{
    RouteLibraryMessages();
    FExtension = QFileInfo(FileName).suffix().toLower();
    if (FFile.open(QIODevice::ReadOnly) && FFile.size() > 0)
        FData = FFile.map(0, FFile.size());
    FUnmapped = FFile.isOpen() && FFile.size() > 0 && !FData;
    FSize = FData ? FFile.size() : 0;
}

TPictureFile::~TPictureFile() = default;

TPictureFile::TOpened &TPictureFile::Opened()
{
    if (FOpened)
        return *FOpened;
    FOpened = std::make_unique<TOpened>();
    // Mask files hold JPEG data whatever their bytes look like.
    if (FExtension != QLatin1String("mask")) {
        const TPictureDecoder *decoder = FindPictureDecoder(FData, FSize, FExtension);
        if (!decoder && FFile.isOpen() && TakenForTga(FFile))
            decoder = PictureDecoderNamed(QStringLiteral("TGA"));
        if (decoder) {
            std::unique_ptr<TOpenedPicture> picture;
            try {
                picture = decoder->Open(FData, FSize, ScreenDpi());
            } catch (const std::bad_alloc &) { // the libraries allocate as they read headers too
                picture.reset();
            }
            // A content that is none of what its name says goes to Qt's reader, which may know it.
            if (picture && picture->Info().Failure != TDecodeFailure::NotRecognised) {
                FOpened->Picture = std::move(picture);
                FOpened->Kind = decoder->Name();
                FOpened->Drawing = decoder->Scalable();
                return *FOpened;
            }
            if (!picture) {
                FOpened->Picture = nullptr;
                FOpened->Kind = decoder->Name();
                return *FOpened;
            }
        }
    }
    QImageReader::setAllocationLimit(DecodeLimitMegabytes);
    auto qt = std::make_unique<TQtOpened>(FFile, FData, FSize, FExtension);
    FOpened->Qt = qt.get();
    FOpened->Picture = std::move(qt);
    return *FOpened;
}

QSize TPictureFile::UprightSize()
{
    // A damaged header makes the decoders talk; the load that follows reports it.
    TDecodeContext quiet;
    const TDecodeScope scope(quiet);
    const TOpened &opened = Opened();
    if (!opened.Picture)
        return QSize();
    const TPictureInfo &info = opened.Picture->Info();
    return info.Ok() ? info.Size : QSize();
}

TColorProfile TPictureFile::Profile()
{
    const TOpened &opened = [&]() -> const TOpened & {
        TDecodeContext quiet;
        const TDecodeScope scope(quiet);
        return Opened();
    }();
    if (opened.Picture && !opened.Qt) {
        const TEmbeddedColour colour = opened.Picture->Colour();
        return PictureProfileOfBytes(FData, FSize, &colour, FFileName);
    }
    return PictureProfileOfBytes(FData, FSize, nullptr, FFileName);
}

TLoadError TPictureFile::Load(TBitmap32 &Bitmap, const TPictureSizeHint &Hint, TDecodeContext &Context)
{
    Bitmap.SetSize(0, 0);
    // Under an address-space limit a large file may not fit beside the program: that is the
    // reason, not the empty bytes the readers would then be given.
    if (FUnmapped)
        return Failed(TLoadErrorKind::NoMemory, NoMemoryText());
    // The notes the libraries leave on the way: for the log, and for the reason of a failure.
    const TDecodeScope scope(Context);
    // A decoder's state is spent by a decode (Qt's reader is at the end of the file): a second
    // load reads the header again from the bytes already mapped, not from a new open.
    if (FDecoded)
        FOpened.reset();
    FDecoded = true;
    TOpened &opened = Opened();
    if (!opened.Picture)
        return Failed(TLoadErrorKind::NoMemory, NoMemoryText());
    const TPictureInfo &info = opened.Picture->Info();
    if (!info.Ok() && !opened.Qt) {
        if (!info.Detail.isEmpty())
            WriteLog(QStringLiteral("LoadPictureToBitmap32 - decoder: ") + info.Detail);
        return Failed(KindOf(info.Failure), info.Why);
    }
    if (!info.Ok()) // Qt's reader took it for a kind it is not let read
        return Failed(TLoadErrorKind::InvalidFormat);
    const TDecodeWish wish = WishFor(Hint, info.Size, opened.Drawing);
    TDecodedPicture decoded = opened.Picture->Decode(wish, Context);
    const QStringList notes = Context.Notes();
    for (const QString &note : notes)
        WriteLog(QStringLiteral("LoadPictureToBitmap32 - decoder: ") + note);
    if (decoded.Image.isNull()) {
        if (!opened.Qt && !decoded.Detail.isEmpty())
            WriteLog(QStringLiteral("LoadPictureToBitmap32 - decoder: ") + decoded.Detail);
        if (opened.Qt && decoded.Failure == TDecodeFailure::NotRecognised)
            return Failed(TLoadErrorKind::InvalidFormat);
        if (opened.Qt && opened.Qt->ReaderFailed()) {
            // Qt's reader gives a general reason; what the library said is the particular one.
            QStringList reasons;
            for (const QString &note : notes)
                reasons.append(CleanDecoderNote(note));
            // Without a format the reader took the file up by a guess: its bytes tell what it is.
            const QByteArray named = opened.Qt->FormatAfterRead();
            const QByteArray kind = named.isEmpty() ? PictureKindByContent(FData, FSize) : named;
            if (kind.isEmpty())
                return Failed(TLoadErrorKind::InvalidFormat);
            bool unsupported = false;
            const QString why = QtReadFailureText(kind, reasons, &unsupported);
            return Failed(unsupported ? TLoadErrorKind::Unsupported : TLoadErrorKind::Damaged, why);
        }
        if (decoded.Why.isEmpty())
            return Failed(TLoadErrorKind::Damaged, QStringLiteral("the %1 file cannot be decoded").arg(opened.Kind));
        return Failed(KindOf(decoded.Failure), decoded.Why);
    }
    if (opened.Qt && opened.Qt->Format() == "jpeg")
        for (const QString &note : notes)
            if (IsJpegDamageNote(note))
                return Failed(TLoadErrorKind::Damaged, QStringLiteral("the file is damaged: ") + note);
    QImage image = std::move(decoded.Image);
    if (qint64(image.width()) * image.height() > MaxPicturePixels) // formats that tell their size only when read
        return Failed(TLoadErrorKind::Unsupported,
                      QStringLiteral("the picture has %1 x %2 pixels; pictures of more than %3 megapixels are not loaded")
                          .arg(image.width())
                          .arg(image.height())
                          .arg(MaxPicturePixels / 1'000'000));
    if (image.width() < 1 || image.height() < 1) {
        Bitmap.DrawMode = dmBlend;
        return Failed(TLoadErrorKind::InvalidFormat);
    }
    // Converted in place where it can be, and handed over: a large picture is never held twice.
    const QSize size = image.size();
    if (!image.hasAlphaChannel())
        image.convertTo(QImage::Format_RGB32);
    Bitmap = TBitmap32(std::move(image));
    if (Bitmap.Empty())
        return Failed(TLoadErrorKind::NoMemory,
                      QStringLiteral("not enough memory for a picture of %1 x %2 pixels").arg(size.width()).arg(size.height()));
    // A decoder may deliver more than the exact size wanted; our own resampler makes it.
    if (wish.ExactSize && (Bitmap.Width() != wish.MinSize.width() || Bitmap.Height() != wish.MinSize.height()))
        ResizeBitmap32(&Bitmap, wish.MinSize.width(), wish.MinSize.height(), false);
    Bitmap.DrawMode = dmBlend;
    return {};
}

QString LoadErrorText(const TLoadError &Error)
{
    switch (Error.Kind) {
    case TLoadErrorKind::None: return QString();
    case TLoadErrorKind::NoBitmap: return QStringLiteral("Bitmap32 for LoadPictureToBitmap32 is nil");
    case TLoadErrorKind::NotFound: return QStringLiteral("File not found");
    case TLoadErrorKind::Folder: return QStringLiteral("it is a folder");
    case TLoadErrorKind::InvalidFormat: return QStringLiteral("Invalid image format");
    case TLoadErrorKind::Damaged:
    case TLoadErrorKind::Unsupported:
    case TLoadErrorKind::NoMemory:
    case TLoadErrorKind::Stopped: break;
    }
    return QStringLiteral("LoadPictureToBitmap32: ") + Error.Detail;
}

TColorProfile ReadPictureProfile(const QString &FileName)
{
    TPictureFile file(FileName);
    return file.Profile();
}
