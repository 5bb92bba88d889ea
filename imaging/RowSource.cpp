#include "imaging/RowSource.h"

#include "imaging/ContainerExifOrientation.h"
#include "imaging/JpegScaledDecode.h"
#include "imaging/PictureFile.h"
#include "imaging/TiffBytes.h"
#include "imaging/decoders/PictureDecoders.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRgba64>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

TRowSource::~TRowSource() = default;

bool TRowSource::DecodeLowerPiece(int, int)
{
    return false;
}

bool SecondDecoderPays(int Width, int Last, unsigned Cores)
{
    // Some 4 megapixels take a core 30 to 60 ms to decode: far more than a thread costs to start
    // and the second decoder to read the header again. Passing over the upper rows costs the
    // second decoder about half their decode, so it needs a core of its own: on two cores the
    // resampling and the encoder already take the other one, and an A4 sheet from 24 megapixels
    // took as long with it as without, for 45 ms more processor time.
    constexpr qint64 LeastPixels = 4'000'000;
    return Cores >= 3 && qint64(Width) * Last >= LeastPixels;
}

int LowerPieceStart(int Width, int Last, int Step, double PassOverCost)
{
    if (Width < 1 || Last < 1 || Step < 1)
        return -1;
    // The first decoder decodes From rows; the second passes over those and decodes the other
    // Last - From. They take as long when From = From * cost + Last - From.
    const double cost = std::clamp(PassOverCost, 0.0, 1.0);
    const int from = int(std::lround(Last / (2 - cost) / Step)) * Step;
    if (from < Step || from >= Last || qint64(Last - from) * Width * 4 > LowerPieceBytes)
        return -1;
    return from;
}

// Rows no band needs are still decoded and dropped: the decoder's smoothing of the rows after
// them depends on them.
bool TRowSource::DecodeRows(uint32_t *const *Lines, int Count)
{
    if (FAbandoned || (FStop && FStop())) {
        FStopped = true;
        return false;
    }
    if (!ReadRows(Lines, Count))
        return false;
    FDecoded += Count;
    return true;
}

bool TRowSource::RowsInto(int From, int To, uint32_t *const *Lines)
{
    if (!FFailure.isEmpty() || FStopped)
        return false;
    if (From < FLastTop || From >= To || To < FDecoded || To > FSize.height())
        return Fail(QStringLiteral("rows %1 to %2 asked for out of order").arg(From).arg(To));
    constexpr int Chunk = 16; // rows decoded between two looks at the stop
    const size_t bytes = size_t(FSize.width()) * 4;
    // The rows held from From on move to their new place; in the same lines they only move up,
    // so taking them from the top never overwrites one still to move.
    for (int y = From; y < FDecoded; ++y) {
        const uint32_t *held = FLast[size_t(y - FLastTop)];
        if (held != Lines[y - From])
            std::memmove(Lines[y - From], held, bytes);
    }
    // Nothing held is wanted any more: the rows up to From are decoded into the lines and dropped.
    while (FDecoded < From)
        if (!DecodeRows(Lines, std::min({Chunk, From - FDecoded, To - From})))
            return false;
    while (FDecoded < To)
        if (!DecodeRows(Lines + (FDecoded - From), std::min(Chunk, To - FDecoded)))
            return false;
    FLast.assign(Lines, Lines + (To - From));
    FLastTop = From;
    return true;
}

bool TRowSource::Rows(int From, int To, TBitmap32 &View)
{
    View = TBitmap32();
    if (!FFailure.isEmpty() || FStopped)
        return false;
    if (From < FLastTop || From >= To || To > FSize.height())
        return Fail(QStringLiteral("rows %1 to %2 asked for out of order").arg(From).arg(To));
    // The window holds the rows from From to the last one decoded; it grows when they are more
    // than it has.
    const int end = std::max(To, FDecoded);
    QImage larger;
    if (FWindow.isNull() || FWindow.height() < end - From) {
        const int rows = std::max(end - From, FWindow.isNull() ? 0 : FWindow.height() * 3 / 2);
        larger = QImage(FSize.width(), std::min(rows, FSize.height()), QImage::Format_ARGB32);
        if (larger.isNull())
            return Fail(QStringLiteral("not enough memory for %1 rows of %2 pixels").arg(end - From).arg(FSize.width()));
    }
    QImage &window = larger.isNull() ? FWindow : larger;
    std::vector<uint32_t *> lines(size_t(end - From));
    for (size_t k = 0; k < lines.size(); ++k)
        lines[k] = reinterpret_cast<uint32_t *>(window.scanLine(int(k)));
    if (!RowsInto(From, end, lines.data()))
        return false;
    if (!larger.isNull())
        FWindow = std::move(larger);
    View = TBitmap32(QImage(FWindow.constBits(), FSize.width(), To - From, FWindow.bytesPerLine(), QImage::Format_ARGB32));
    return true;
}

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the call that set Jump. A warning (a stream with something odd in it) is kept: the caller
// hands such a picture to the loader, which judges every note.
struct TJpegErrors
{
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX] = {};
    bool Warned = false;
};

void JpegErrorExit(j_common_ptr Info)
{
    auto *errors = reinterpret_cast<TJpegErrors *>(Info->err);
    (*Info->err->format_message)(Info, errors->Message);
    std::longjmp(errors->Jump, 1);
}

void JpegMessage(j_common_ptr Info, int Level)
{
    if (Level >= 0)
        return; // trace messages
    auto *errors = reinterpret_cast<TJpegErrors *>(Info->err);
    if (!errors->Warned)
        (*Info->err->format_message)(Info, errors->Message);
    errors->Warned = true;
}

// One decompressor of the picture's bytes, started at the scale asked.
class TJpegDecoder
{
public:
    TJpegDecoder() = default;
    TJpegDecoder(const TJpegDecoder &) = delete;
    TJpegDecoder &operator=(const TJpegDecoder &) = delete;
    ~TJpegDecoder()
    {
        if (FInfo)
            jpeg_destroy_decompress(FInfo.get());
    }

    // Reads the header and starts the decode (see StartJpeg); false when the picture does not
    // stream.
    bool Start(const uchar *Data, qint64 Size, QSize MinSize);
    QSize Size() const { return QSize(int(FInfo->output_width), int(FInfo->output_height)); }
    // The rows in an iMCU row (the rows of one row of MCUs at the decoder's scale): passing over
    // rows up to a multiple of them gives the rows after exactly as decoding them would.
    int IMcuRows() const { return FInfo->min_DCT_scaled_size * FInfo->max_v_samp_factor; }
    // The decoder's scale, in eighths.
    int Eighths() const { return FInfo->min_DCT_scaled_size; }
    // The next Count rows into Lines; false with the decoder's words in Why.
    bool Read(uint32_t *const *Lines, int Count, QString *Why);
    // Passes over the first Count rows (once, before any rows are read), decoding no more of
    // them than the rows after need.
    bool Skip(int Count, QString *Why);

private:
    std::unique_ptr<TJpegErrors> FErrors;
    std::unique_ptr<jpeg_decompress_struct> FInfo;
    bool FCmyk = false;
    std::vector<JSAMPLE> FCmykRow;
};

bool TJpegDecoder::Read(uint32_t *const *Lines, int Count, QString *Why)
{
    // No object with a destructor lives between here and the jump.
    if (setjmp(FErrors->Jump)) {
        *Why = QString::fromLocal8Bit(FErrors->Message);
        return false;
    }
    int done = 0;
    while (done < Count) {
        JDIMENSION got = 0;
        if (FCmyk) {
            // CMYK and YCCK pictures are stored with Adobe's inverted inks: each channel times
            // the black one over 255 gives the colour, as the whole-picture reader turns them.
            JSAMPROW row = FCmykRow.data();
            got = jpeg_read_scanlines(FInfo.get(), &row, 1);
            if (got == 1) {
                const JSAMPLE *in = FCmykRow.data();
                uint32_t *line = Lines[done];
                for (int x = 0, w = int(FInfo->output_width); x < w; ++x, in += 4) {
                    const uint32_t k = in[3];
                    line[x] = qRgb(int(k * in[0] / 255), int(k * in[1] / 255), int(k * in[2] / 255));
                }
            }
        } else {
            auto *rows = reinterpret_cast<JSAMPROW *>(const_cast<uint32_t **>(Lines + done));
            got = jpeg_read_scanlines(FInfo.get(), rows, JDIMENSION(Count - done));
        }
        if (got == 0) {
            *Why = QStringLiteral("the decoder delivered no rows");
            return false;
        }
        if (FErrors->Warned) {
            *Why = QString::fromLocal8Bit(FErrors->Message);
            return false;
        }
        done += int(got);
    }
    return true;
}

bool TJpegDecoder::Skip(int Count, QString *Why)
{
    if (setjmp(FErrors->Jump)) {
        *Why = QString::fromLocal8Bit(FErrors->Message);
        return false;
    }
    if (jpeg_skip_scanlines(FInfo.get(), JDIMENSION(Count)) != JDIMENSION(Count)) {
        *Why = QStringLiteral("the decoder passed over fewer rows than asked");
        return false;
    }
    if (FErrors->Warned) {
        *Why = QString::fromLocal8Bit(FErrors->Message);
        return false;
    }
    return true;
}

// The rows of one decompressor; where a second decoder takes the lower rows, those come from the
// rows it holds, once it has them.
class TJpegRowSource final : public TRowSource
{
public:
    TJpegRowSource(std::unique_ptr<QFile> File, const uchar *Data, qint64 Size, QSize MinSize,
                   std::unique_ptr<TJpegDecoder> Decoder)
        : TRowSource(Decoder->Size()), FFile(std::move(File)), FData(Data), FDataSize(Size), FMinSize(MinSize),
          FUpper(std::move(Decoder)), FUpperEnd(TRowSource::Size().height())
    {
    }
    ~TJpegRowSource() override;

    bool DecodeLowerPiece(int From, int To) override;
    int PieceStep() const override { return FUpper->IMcuRows(); }
    double PassOverCost() const override;

protected:
    bool ReadRows(uint32_t *const *Lines, int Count) override;

private:
    void DecodeLower();
    bool HeldRows(uint32_t *const *Lines, int Count);

    std::unique_ptr<QFile> FFile; // mapped: the decoders read its bytes; it goes after them
    const uchar *FData;
    qint64 FDataSize;
    QSize FMinSize;
    std::unique_ptr<TJpegDecoder> FUpper;
    int FUpperEnd;  // the rows the first decoder delivers: those above the second's
    int FRead = 0;  // rows delivered so far

    // The second decoder's rows [FLowerFrom, FLowerTo), held in FHeld as it decodes them.
    std::unique_ptr<TJpegDecoder> FLower;
    int FLowerFrom = -1, FLowerTo = -1;
    std::unique_ptr<uint32_t[]> FHeld;
    std::thread FThread;
    std::atomic<bool> FQuit{false};
    std::mutex FLock;
    std::condition_variable FChanged;
    int FLowerDone = 0;     // rows the second decoder has held, from FLowerFrom on (under FLock)
    bool FLowerEnded = false; // it decodes no more (under FLock)
    QString FLowerFailure;  // why it ended early, when it failed (under FLock)
};

TJpegRowSource::~TJpegRowSource()
{
    if (FThread.joinable()) {
        FQuit = true;
        FThread.join();
    }
}

// Passing over a row costs its entropy decoding, about the same at every scale; decoding it adds
// the inverse transform, the upsampling and the colour conversion, which cost least where
// libjpeg-turbo has SIMD for them (full size, halves and quarters) or the transform is small.
// Measured with `djpeg -skip` on a 24-megapixel camera photo.
double TJpegRowSource::PassOverCost() const
{
    switch (FUpper->Eighths()) {
    case 1: return 0.9;
    case 2:
    case 3:
    case 4: return 0.7;
    case 5: return 0.5;
    case 6: return 0.45;
    case 7: return 0.35;
    default: return 0.5;
    }
}

bool TJpegRowSource::DecodeLowerPiece(int From, int To)
{
    const int step = PieceStep();
    const int width = Size().width();
    if (FLower || FRead > 0 || step < 1 || From < step || From % step != 0 || To <= From || To > Size().height())
        return false;
    auto lower = std::make_unique<TJpegDecoder>();
    if (!lower->Start(FData, FDataSize, FMinSize) || lower->Size() != Size())
        return false;
    FHeld.reset(new (std::nothrow) uint32_t[size_t(To - From) * size_t(width)]);
    if (!FHeld)
        return false;
    FLower = std::move(lower);
    FLowerFrom = From;
    FLowerTo = To;
    try {
        FThread = std::thread([this] { DecodeLower(); });
    } catch (const std::system_error &) {
        FLower.reset();
        FHeld.reset();
        FLowerFrom = FLowerTo = -1;
        return false;
    }
    FUpperEnd = From;
    return true;
}

// The second decoder's thread: it passes over the rows above its own, then decodes its own into
// the held rows a few at a time, saying how far it is, until they are done, the decoder fails or
// the source is abandoned or closed.
void TJpegRowSource::DecodeLower()
{
    constexpr int Chunk = 16;
    const size_t width = size_t(Size().width());
    QString why;
    bool ok = FLower->Skip(FLowerFrom, &why);
    int done = 0;
    uint32_t *lines[Chunk];
    while (ok && done < FLowerTo - FLowerFrom && !FQuit && !AbandonAsked()) {
        const int count = std::min(Chunk, FLowerTo - FLowerFrom - done);
        for (int k = 0; k < count; ++k)
            lines[k] = FHeld.get() + size_t(done + k) * width;
        ok = FLower->Read(lines, count, &why);
        if (ok) {
            done += count;
            std::lock_guard<std::mutex> held(FLock);
            FLowerDone = done;
            FChanged.notify_all();
        }
    }
    std::lock_guard<std::mutex> held(FLock);
    if (!ok)
        FLowerFailure = why.isEmpty() ? QStringLiteral("the decoder failed") : why;
    FLowerEnded = true;
    FChanged.notify_all();
}

// The held rows from FRead on, once the second decoder has them: it is waited for, the stop
// asked meanwhile.
bool TJpegRowSource::HeldRows(uint32_t *const *Lines, int Count)
{
    if (FRead < FLowerFrom || FRead + Count > FLowerTo)
        return Fail(QStringLiteral("rows %1 to %2 lie below the rows decoded").arg(FRead).arg(FRead + Count));
    const int need = FRead + Count - FLowerFrom;
    QString failure;
    bool there = false;
    {
        std::unique_lock<std::mutex> held(FLock);
        const auto over = [&] { return FLowerDone >= need || FLowerEnded; };
        while (!over()) {
            if (FChanged.wait_for(held, std::chrono::milliseconds(20), over))
                break;
            held.unlock();
            const bool stop = StopAsked();
            held.lock();
            if (stop)
                return false;
        }
        there = FLowerDone >= need;
        failure = FLowerFailure;
    }
    if (!there) {
        if (!failure.isEmpty())
            return Fail(failure);
        // Ended early with no failure: the source was abandoned.
        StopAsked();
        return false;
    }
    const size_t width = size_t(Size().width());
    for (int k = 0; k < Count; ++k)
        std::memcpy(Lines[k], FHeld.get() + size_t(FRead + k - FLowerFrom) * width, width * 4);
    FRead += Count;
    return true;
}

bool TJpegRowSource::ReadRows(uint32_t *const *Lines, int Count)
{
    const int upper = std::clamp(FUpperEnd - FRead, 0, Count);
    if (upper > 0) {
        QString why;
        if (!FUpper->Read(Lines, upper, &why))
            return Fail(why);
        FRead += upper;
    }
    return upper == Count || HeldRows(Lines + upper, Count - upper);
}

// Reads the header and starts the decode at the scale asked; false (the picture then goes the
// whole way) on any error or warning, or for a picture whose rows do not come in order.
bool StartJpeg(jpeg_decompress_struct *Info, TJpegErrors *Errors, const uchar *Data, qint64 Size, QSize MinSize,
               bool *Cmyk)
{
    if (setjmp(Errors->Jump))
        return false;
    jpeg_mem_src(Info, Data, static_cast<unsigned long>(Size));
    if (jpeg_read_header(Info, TRUE) != JPEG_HEADER_OK || Errors->Warned)
        return false;
    // A progressive picture is only known whole once every scan is read.
    if (Info->progressive_mode || jpeg_has_multiple_scans(Info) || Info->data_precision != 8)
        return false;
    if (Info->image_width < 1 || Info->image_height < 1
        || qint64(Info->image_width) * Info->image_height > MaxPicturePixels)
        return false;
    *Cmyk = Info->jpeg_color_space == JCS_CMYK || Info->jpeg_color_space == JCS_YCCK;
    switch (Info->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_CMYK:
    case JCS_YCCK: break;
    default: return false;
    }
    // As the loader decodes: accurate transform, smooth upsampling; a CMYK picture at full size
    // (the reduced decoder does not take it).
    Info->dct_method = JDCT_ISLOW;
    Info->do_fancy_upsampling = TRUE;
    if (*Cmyk) {
        Info->out_color_space = JCS_CMYK;
    } else {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        Info->out_color_space = JCS_EXT_BGRA;
#else
        Info->out_color_space = JCS_EXT_ARGB;
#endif
        int num = 1, denom = 1;
        JpegScaleFor(int(Info->image_width), int(Info->image_height), MinSize, &num, &denom);
        Info->scale_num = unsigned(num);
        Info->scale_denom = unsigned(denom);
    }
    if (!jpeg_start_decompress(Info) || Errors->Warned)
        return false;
    return Info->output_components == 4 && Info->output_width > 0 && Info->output_height > 0;
}

bool TJpegDecoder::Start(const uchar *Data, qint64 Size, QSize MinSize)
{
    FErrors = std::make_unique<TJpegErrors>();
    FInfo = std::make_unique<jpeg_decompress_struct>();
    FInfo->err = jpeg_std_error(&FErrors->Manager);
    FErrors->Manager.error_exit = JpegErrorExit;
    FErrors->Manager.emit_message = JpegMessage;
    jpeg_create_decompress(FInfo.get());
    if (!StartJpeg(FInfo.get(), FErrors.get(), Data, Size, MinSize, &FCmyk))
        return false;
    if (FCmyk)
        FCmykRow.resize(size_t(FInfo->output_width) * 4);
    return true;
}

// File, when given, holds the mapped bytes for the decoder; else the caller keeps them.
std::unique_ptr<TRowSource> OpenJpegRows(std::unique_ptr<QFile> File, const uchar *data, qint64 size, QSize MinSize)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return nullptr;
    {
        // Pictures that come out turned (their EXIF orientation) keep the whole way.
        // Read from the bytes themselves: the file is not opened again for it.
        QBuffer bytes;
        bytes.setData(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
        bytes.open(QIODevice::ReadOnly);
        QImageReader reader(&bytes, "jpeg");
        // The JPEG reader alone: looking further would load every other kind's reader.
        reader.setAutoDetectImageFormat(false);
        reader.setAutoTransform(true);
        if (reader.transformation() != QImageIOHandler::TransformationNone)
            return nullptr;
    }
    auto decoder = std::make_unique<TJpegDecoder>();
    if (!decoder->Start(data, size, MinSize))
        return nullptr;
    return std::make_unique<TJpegRowSource>(std::move(File), data, size, MinSize, std::move(decoder));
}

} // namespace

std::unique_ptr<TRowSource> OpenJpegRowSource(const QString &Path, QSize MinSize)
{
    auto file = std::make_unique<QFile>(Path);
    if (!file->open(QIODevice::ReadOnly) || file->size() < 4)
        return nullptr;
    const qint64 size = file->size();
    const uchar *data = file->map(0, size);
    return OpenJpegRows(std::move(file), data, size, MinSize);
}

std::unique_ptr<TRowSource> OpenJpegRowSource(const uchar *Data, qint64 Size, QSize MinSize)
{
    return OpenJpegRows(nullptr, Data, Size, MinSize);
}

namespace {

// libpng reports a fatal error through a jump to the call that set its jump buffer; its warnings
// (an odd ancillary chunk) do not stop the whole-picture reader either, and are let pass.
void PngError(png_structp Png, png_const_charp Message)
{
    auto *why = static_cast<QString *>(png_get_error_ptr(Png));
    if (why && why->isEmpty())
        *why = QString::fromLatin1(Message);
    png_longjmp(Png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

struct TPngBytes
{
    const uchar *Data = nullptr;
    qint64 Size = 0;
    qint64 At = 0;
};

void PngRead(png_structp Png, png_bytep Out, size_t Count)
{
    auto *bytes = static_cast<TPngBytes *>(png_get_io_ptr(Png));
    if (qint64(Count) > bytes->Size - bytes->At)
        png_error(Png, "the file is cut off");
    std::memcpy(Out, bytes->Data + bytes->At, Count);
    bytes->At += qint64(Count);
}

// An opaque PNG of 8 or 16-bit grey or RGB samples, not interlaced, read a row at a time with no
// transform of libpng's: the samples are turned into pixels as the whole-picture reader and the
// loader's conversion turn them (16-bit samples through QRgba64, to the nearest 8-bit value).
class TPngRowSource final : public TRowSource
{
public:
    TPngRowSource(QSize Size, std::unique_ptr<QFile> File, png_structp Png, png_infop Info,
                  std::unique_ptr<TPngBytes> Bytes, std::unique_ptr<QString> Why, int Channels, int Depth)
        : TRowSource(Size), FFile(std::move(File)), FPng(Png), FInfo(Info), FBytes(std::move(Bytes)),
          FWhy(std::move(Why)), FChannels(Channels), FDepth(Depth),
          FRow(size_t(Size.width()) * size_t(Channels) * size_t(Depth / 8))
    {
    }
    ~TPngRowSource() override { png_destroy_read_struct(&FPng, &FInfo, nullptr); }

protected:
    bool ReadRows(uint32_t *const *Lines, int Count) override;

private:
    bool ReadRow();

    std::unique_ptr<QFile> FFile;
    png_structp FPng;
    png_infop FInfo;
    std::unique_ptr<TPngBytes> FBytes;
    std::unique_ptr<QString> FWhy;
    int FChannels;
    int FDepth;
    int FRead = 0;
    std::vector<png_byte> FRow;
};

// One row into FRow; after the last, the chunks up to the end are read too, so a file damaged
// after its picture data fails as it fails whole.
bool TPngRowSource::ReadRow()
{
    if (setjmp(png_jmpbuf(FPng)))
        return false;
    png_read_row(FPng, FRow.data(), nullptr);
    if (++FRead == Size().height())
        png_read_end(FPng, nullptr);
    return true;
}

bool TPngRowSource::ReadRows(uint32_t *const *Lines, int Count)
{
    const int width = Size().width();
    for (int k = 0; k < Count; ++k) {
        if (!ReadRow())
            return Fail(FWhy->isEmpty() ? QStringLiteral("the PNG decoder failed") : *FWhy);
        uint32_t *out = Lines[k];
        const png_byte *in = FRow.data();
        if (FDepth == 8) {
            for (int x = 0; x < width; ++x, in += FChannels)
                out[x] = FChannels == 1 ? qRgb(in[0], in[0], in[0]) : qRgb(in[0], in[1], in[2]);
        } else {
            const auto sample = [](const png_byte *p) { return quint16((p[0] << 8) | p[1]); };
            for (int x = 0; x < width; ++x, in += 2 * FChannels) {
                const quint16 r = sample(in);
                const quint16 g = FChannels == 1 ? r : sample(in + 2);
                const quint16 b = FChannels == 1 ? r : sample(in + 4);
                out[x] = QRgba64::fromRgba64(r, g, b, 0xFFFF).toArgb32();
            }
        }
    }
    return true;
}

bool ReadPngHeader(png_structp Png, png_infop Info, TPngBytes *Bytes, png_uint_32 *Width, png_uint_32 *Height,
                   int *Depth, int *Colour, int *Interlace)
{
    if (setjmp(png_jmpbuf(Png)))
        return false;
    png_set_read_fn(Png, Bytes, PngRead);
    png_read_info(Png, Info);
    png_get_IHDR(Png, Info, Width, Height, Depth, Colour, Interlace, nullptr, nullptr);
    return true;
}

std::unique_ptr<TRowSource> OpenPngRows(std::unique_ptr<QFile> File, const uchar *data, qint64 size)
{
    if (!data || size < 33 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return nullptr;
    // What the whole-picture load refuses or turns, it keeps: it says why, or turns it.
    if (!PngChunkFault(data, size).isEmpty() || size < SmallestPngFile(data, size)
        || ContainerExifOrientation(data, size) != QImageIOHandler::TransformationNone)
        return nullptr;
    auto why = std::make_unique<QString>();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, why.get(), PngError, PngWarning);
    if (!png)
        return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    auto bytes = std::make_unique<TPngBytes>();
    bytes->Data = data;
    bytes->Size = size;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    const bool ok = ReadPngHeader(png, info, bytes.get(), &width, &height, &depth, &colour, &interlace)
                    // Alpha, a colour key, a palette or fewer than 8 bits a sample keep the whole way.
                    && (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB) && (depth == 8 || depth == 16)
                    && interlace == PNG_INTERLACE_NONE && !png_get_valid(png, info, PNG_INFO_tRNS) && width > 0
                    && height > 0 && qint64(width) * height <= MaxPicturePixels;
    if (!ok) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    const int channels = colour == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    return std::make_unique<TPngRowSource>(QSize(int(width), int(height)), std::move(File), png, info,
                                           std::move(bytes), std::move(why), channels, depth);
}

} // namespace

std::unique_ptr<TRowSource> OpenPngRowSource(const QString &Path)
{
    auto file = std::make_unique<QFile>(Path);
    if (!file->open(QIODevice::ReadOnly) || file->size() < 33)
        return nullptr;
    const qint64 size = file->size();
    const uchar *data = file->map(0, size);
    return OpenPngRows(std::move(file), data, size);
}

std::unique_ptr<TRowSource> OpenPngRowSource(const uchar *Data, qint64 Size)
{
    return OpenPngRows(nullptr, Data, Size);
}

namespace {

// Contiguous 8-bit RGB rows read one after the other through libtiff's scanline reading, which
// decodes each strip as its rows come: the samples go into pixels as they are, as the whole
// picture's reader puts them.
class TTiffRowSource final : public TRowSource
{
public:
    TTiffRowSource(QSize Size, TIFF *Tiff, std::unique_ptr<QString> Why)
        : TRowSource(Size), FTiff(Tiff), FWhy(std::move(Why)), FRow(size_t(TIFFScanlineSize(Tiff)))
    {
    }
    ~TTiffRowSource() override { TIFFClose(FTiff); }

protected:
    bool ReadRows(uint32_t *const *Lines, int Count) override
    {
        const int width = Size().width();
        for (int k = 0; k < Count; ++k, ++FRead) {
            if (FRow.size() < size_t(width) * 3 || TIFFReadScanline(FTiff, FRow.data(), uint32_t(FRead), 0) < 0)
                return Fail(FWhy->isEmpty() ? QStringLiteral("the TIFF decoder failed") : *FWhy);
            const uint8_t *in = FRow.data();
            uint32_t *out = Lines[k];
            for (int x = 0; x < width; ++x, in += 3)
                out[x] = qRgb(in[0], in[1], in[2]);
        }
        return true;
    }

private:
    TIFF *FTiff;
    // libtiff's first complaint: a failed row ends the streamed copy, and the whole-picture load
    // then says what is wrong, in its own words.
    std::unique_ptr<QString> FWhy;
    std::vector<uint8_t> FRow;
    int FRead = 0;
};

bool LooksLikeTiff(const char *Magic)
{
    return std::memcmp(Magic, "II*\0", 4) == 0 || std::memcmp(Magic, "MM\0*", 4) == 0;
}

// The rows of an open TIFF when they stream (see OpenTiffRowSource); closes it otherwise.
std::unique_ptr<TRowSource> TiffRows(TIFF *tiff, std::unique_ptr<QString> why)
{
    if (!tiff)
        return nullptr;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, orientation = 0, compression = 0;
    const bool sized = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    const bool coloured = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const bool lossless = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW
                          || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE
                          || compression == COMPRESSION_PACKBITS;
    // Anything else (alpha, grey, palettes, other depths, planes, tiles, JPEG's colour handling,
    // a turn) keeps the whole way, whose readers judge it.
    if (!sized || !coloured || width == 0 || height == 0 || qint64(width) * height > MaxPicturePixels
        || width > uint32_t(std::numeric_limits<int>::max()) || height > uint32_t(std::numeric_limits<int>::max())
        || photometric != PHOTOMETRIC_RGB || bits != 8 || samples != 3 || planar != PLANARCONFIG_CONTIG
        || format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT || !lossless || TIFFIsTiled(tiff)
        || !why->isEmpty()) {
        TIFFClose(tiff);
        return nullptr;
    }
    return std::make_unique<TTiffRowSource>(QSize(int(width), int(height)), tiff, std::move(why));
}

} // namespace

std::unique_ptr<TRowSource> OpenTiffRowSource(const QString &Path)
{
    {
        QFile file(Path);
        char magic[4] = {};
        if (!file.open(QIODevice::ReadOnly) || file.read(magic, 4) != 4 || !LooksLikeTiff(magic))
            return nullptr;
    }
    auto why = std::make_unique<QString>();
    TIFFOpenOptions *options = QuietTiffOptions(why.get());
    if (!options)
        return nullptr;
    TIFF *tiff = TIFFOpenExt(QFile::encodeName(Path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    return TiffRows(tiff, std::move(why));
}

std::unique_ptr<TRowSource> OpenTiffRowSource(const uchar *Data, qint64 Size)
{
    if (!Data || Size < 8 || !LooksLikeTiff(reinterpret_cast<const char *>(Data)))
        return nullptr;
    auto why = std::make_unique<QString>();
    TIFF *tiff = OpenTiffBytes(Data, Size, why.get());
    return TiffRows(tiff, std::move(why));
}
