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
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

TRowSource::~TRowSource() = default;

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

class TJpegRowSource final : public TRowSource
{
public:
    TJpegRowSource(QSize Size, std::unique_ptr<QFile> File, std::unique_ptr<TJpegErrors> Errors,
                   std::unique_ptr<jpeg_decompress_struct> Info, bool Cmyk)
        : TRowSource(Size), FFile(std::move(File)), FErrors(std::move(Errors)), FInfo(std::move(Info)), FCmyk(Cmyk)
    {
        if (FCmyk)
            FCmykRow.resize(size_t(Size.width()) * 4);
    }
    ~TJpegRowSource() override { jpeg_destroy_decompress(FInfo.get()); }

protected:
    bool ReadRows(uint32_t *const *Lines, int Count) override;

private:
    bool ReadCmykRow(uint32_t *Line);

    std::unique_ptr<QFile> FFile; // mapped: the decoder reads its bytes
    std::unique_ptr<TJpegErrors> FErrors;
    std::unique_ptr<jpeg_decompress_struct> FInfo;
    bool FCmyk;
    std::vector<JSAMPLE> FCmykRow;
};

bool TJpegRowSource::ReadRows(uint32_t *const *Lines, int Count)
{
    if (FCmyk) {
        for (int k = 0; k < Count; ++k)
            if (!ReadCmykRow(Lines[k]))
                return false;
        return true;
    }
    // No object with a destructor lives between here and the jump.
    if (setjmp(FErrors->Jump))
        return Fail(QString::fromLocal8Bit(FErrors->Message));
    int done = 0;
    while (done < Count) {
        auto *rows = reinterpret_cast<JSAMPROW *>(const_cast<uint32_t **>(Lines + done));
        const JDIMENSION got = jpeg_read_scanlines(FInfo.get(), rows, JDIMENSION(Count - done));
        if (got == 0)
            return Fail(QStringLiteral("the decoder delivered no rows"));
        done += int(got);
    }
    if (FErrors->Warned)
        return Fail(QString::fromLocal8Bit(FErrors->Message));
    return true;
}

// CMYK and YCCK pictures are stored with Adobe's inverted inks: each channel times the black
// one over 255 gives the colour, as the whole-picture reader turns them.
bool TJpegRowSource::ReadCmykRow(uint32_t *Line)
{
    if (setjmp(FErrors->Jump))
        return Fail(QString::fromLocal8Bit(FErrors->Message));
    JSAMPROW row = FCmykRow.data();
    if (jpeg_read_scanlines(FInfo.get(), &row, 1) != 1)
        return Fail(QStringLiteral("the decoder delivered no rows"));
    if (FErrors->Warned)
        return Fail(QString::fromLocal8Bit(FErrors->Message));
    const JSAMPLE *in = FCmykRow.data();
    for (int x = 0, w = Size().width(); x < w; ++x, in += 4) {
        const uint32_t k = in[3];
        Line[x] = qRgb(int(k * in[0] / 255), int(k * in[1] / 255), int(k * in[2] / 255));
    }
    return true;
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
    auto errors = std::make_unique<TJpegErrors>();
    auto info = std::make_unique<jpeg_decompress_struct>();
    info->err = jpeg_std_error(&errors->Manager);
    errors->Manager.error_exit = JpegErrorExit;
    errors->Manager.emit_message = JpegMessage;
    jpeg_create_decompress(info.get());
    bool cmyk = false;
    if (!StartJpeg(info.get(), errors.get(), data, size, MinSize, &cmyk)) {
        jpeg_destroy_decompress(info.get());
        return nullptr;
    }
    const QSize decoded(int(info->output_width), int(info->output_height));
    return std::make_unique<TJpegRowSource>(decoded, std::move(File), std::move(errors), std::move(info), cmyk);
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
