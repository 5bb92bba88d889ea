// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG, at a reduced resolution level
// when the caller needs fewer pixels.
#include "imaging/decoders/FamilyDecoders.h"

#include <QThread>

#include <openjpeg.h>

#include <cstring>
#include <memory>

namespace {

const QString Kind = QStringLiteral("JPEG 2000");

// The fewest bytes a real picture takes per pixel: a flat grey picture of one tile compresses
// further, but nothing a camera or a scanner writes does; a header that claims far more pixels
// than its file could carry is refused before the decoder allocates for them.
constexpr qint64 PixelsPerByteAtMost = 4096;

struct TMemory
{
    const uchar *Data;
    qint64 Size;
    qint64 Pos = 0;
};

OPJ_SIZE_T Read(void *Buffer, OPJ_SIZE_T Bytes, void *User)
{
    auto *m = static_cast<TMemory *>(User);
    const qint64 n = std::min<qint64>(qint64(Bytes), m->Size - m->Pos);
    if (n <= 0)
        return OPJ_SIZE_T(-1);
    std::memcpy(Buffer, m->Data + m->Pos, size_t(n));
    m->Pos += n;
    return OPJ_SIZE_T(n);
}

OPJ_OFF_T Skip(OPJ_OFF_T Bytes, void *User)
{
    auto *m = static_cast<TMemory *>(User);
    const qint64 to = std::clamp<qint64>(m->Pos + Bytes, 0, m->Size);
    const qint64 moved = to - m->Pos;
    m->Pos = to;
    return moved;
}

OPJ_BOOL Seek(OPJ_OFF_T To, void *User)
{
    auto *m = static_cast<TMemory *>(User);
    if (To < 0 || To > m->Size)
        return OPJ_FALSE;
    m->Pos = To;
    return OPJ_TRUE;
}

void Collect(const char *Message, void *User)
{
    auto *messages = static_cast<QStringList *>(User);
    if (messages->size() < 8)
        messages->append(QString::fromLocal8Bit(Message).trimmed());
}

void Ignore(const char *, void *) {}

// One decoder over the bytes, its messages collected instead of printed.
class TOpenJpeg
{
public:
    TOpenJpeg(const uchar *Data, qint64 Size) : FMemory{Data, Size}
    {
        const bool jp2 = Size >= 12 && std::memcmp(Data, "\0\0\0\x0CjP  ", 8) == 0;
        FCodec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
        FStream = opj_stream_create(1 << 16, OPJ_TRUE);
        if (!FCodec || !FStream)
            return;
        opj_set_error_handler(FCodec, Collect, &FErrors);
        opj_set_warning_handler(FCodec, Ignore, nullptr);
        opj_set_info_handler(FCodec, Ignore, nullptr);
        opj_stream_set_user_data(FStream, &FMemory, nullptr);
        opj_stream_set_user_data_length(FStream, OPJ_UINT64(Size));
        opj_stream_set_read_function(FStream, Read);
        opj_stream_set_skip_function(FStream, Skip);
        opj_stream_set_seek_function(FStream, Seek);
    }
    ~TOpenJpeg()
    {
        if (FImage)
            opj_image_destroy(FImage);
        if (FStream)
            opj_stream_destroy(FStream);
        if (FCodec)
            opj_destroy_codec(FCodec);
    }
    TOpenJpeg(const TOpenJpeg &) = delete;
    TOpenJpeg &operator=(const TOpenJpeg &) = delete;

    bool ReadHeader()
    {
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!FCodec || !FStream || !opj_setup_decoder(FCodec, &parameters))
            return false;
        // The decoder takes its helper threads only between its set-up and the header; asked for
        // later, it quietly decodes on the calling thread alone.
        opj_codec_set_threads(FCodec, std::max(1, QThread::idealThreadCount()));
        return opj_read_header(FStream, FCodec, &FImage) && FImage && FImage->numcomps > 0 && FImage->x1 > FImage->x0
               && FImage->y1 > FImage->y0;
    }
    // The number of resolution levels of the first tile's first component.
    int Resolutions()
    {
        opj_codestream_info_v2_t *info = opj_get_cstr_info(FCodec);
        int n = 1;
        if (info && info->m_default_tile_info.tccp_info)
            n = int(info->m_default_tile_info.tccp_info[0].numresolutions);
        opj_destroy_cstr_info(&info);
        return std::max(1, n);
    }
    bool Decode(int Reduce)
    {
        return (Reduce == 0 || opj_set_decoded_resolution_factor(FCodec, OPJ_UINT32(Reduce)))
               && opj_decode(FCodec, FStream, FImage) && opj_end_decompress(FCodec, FStream);
    }
    QString Errors() const { return FErrors.isEmpty() ? QStringLiteral("its data cannot be decoded") : FErrors.join(QStringLiteral("; ")); }
    opj_image_t *Image() const { return FImage; }

private:
    TMemory FMemory;
    opj_codec_t *FCodec = nullptr;
    opj_stream_t *FStream = nullptr;
    opj_image_t *FImage = nullptr;
    QStringList FErrors;
};

QSize GridSize(const opj_image_t *Image)
{
    return QSize(int(std::min<OPJ_UINT32>(Image->x1 - Image->x0, 0x7FFFFFFF)),
                 int(std::min<OPJ_UINT32>(Image->y1 - Image->y0, 0x7FFFFFFF)));
}

// A component's sample at picture position (x, y) as 8 bits; components may be sampled coarser.
struct TComponent
{
    const opj_image_comp_t *C;
    int Shift;       // bits to drop (precision above 8)
    int Scale;       // or the factor to spread a precision below 8 to 0…255
    int Offset;      // added to signed samples
    qint64 XNum, XDen, YNum, YDen;

    int At(int x, int y) const
    {
        const qint64 cx = std::min<qint64>(qint64(x) * XNum / XDen, C->w - 1);
        const qint64 cy = std::min<qint64>(qint64(y) * YNum / YDen, C->h - 1);
        int v = C->data[cy * C->w + cx] + Offset;
        v = Shift > 0 ? v >> Shift : (Scale > 0 ? v * 255 / Scale : v);
        return std::clamp(v, 0, 255);
    }
};

// The picture and tile grid of the codestream's size marker, read before OpenJPEG sees the file:
// OpenJPEG sets up every tile while it reads the header, which for a header that claims billions
// of pixels in tens of thousands of tiles takes seconds. Empty when the file holds a picture it
// may read; else why not, and whether it is the pixel limit (Unsupported) or damage.
QString CodestreamFault(const uchar *Data, qint64 Size, TDecodeFailure *Failure)
{
    *Failure = TDecodeFailure::Damaged;
    qint64 at = 0, end = Size;
    if (Size >= 12 && std::memcmp(Data, "\0\0\0\x0CjP  ", 8) == 0) {
        // A JP2 file: the codestream is the contents of its "jp2c" box.
        at = -1;
        for (qint64 box = 0; box + 8 <= Size;) {
            qint64 length = Be32(Data + box), header = 8;
            if (length == 1 && box + 16 <= Size) {
                length = qint64(std::min<quint64>(Be64(Data + box + 8), quint64(Size)));
                header = 16;
            } else if (length == 0) {
                length = Size - box;
            }
            if (length < header)
                break;
            if (std::memcmp(Data + box + 4, "jp2c", 4) == 0) {
                at = box + header;
                end = std::min(Size, box + length);
                break;
            }
            box += length;
        }
        if (at < 0)
            return QStringLiteral("it holds no codestream");
    }
    // SOC, then SIZ: length, capabilities, the grid's far corner and origin, the tiles' size and
    // origin, the number of components.
    if (end - at < 4 + 40 || Be16(Data + at) != 0xFF4F || Be16(Data + at + 2) != 0xFF51)
        return QStringLiteral("its codestream does not begin with its size");
    const uchar *siz = Data + at + 6;
    const qint64 x1 = Be32(siz + 2), y1 = Be32(siz + 6), x0 = Be32(siz + 10), y0 = Be32(siz + 14);
    const qint64 tileWidth = Be32(siz + 18), tileHeight = Be32(siz + 22), tileX0 = Be32(siz + 26), tileY0 = Be32(siz + 30);
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0)
        return QStringLiteral("its size marker describes no picture");
    if (double(x1 - x0) * double(y1 - y0) > double(MaxPicturePixels)) {
        *Failure = TDecodeFailure::Unsupported;
        return PixelLimitText(x1 - x0, y1 - y0);
    }
    // A tile's number is 16 bits: no codestream has more.
    const double tiles = double((x1 - tileX0 + tileWidth - 1) / tileWidth) * double((y1 - tileY0 + tileHeight - 1) / tileHeight);
    if (tiles > 65535)
        return QStringLiteral("it claims %1 tiles").arg(tiles, 0, 'f', 0);
    // Every tile has a tile-part at least: its start-of-tile segment (12 bytes) and start of data.
    if (tiles * 14 > double(end - at))
        return QStringLiteral("it claims %1 tiles in %2 bytes").arg(tiles, 0, 'f', 0).arg(end - at);
    return QString();
}

} // namespace

TPictureInfo ReadJpeg2000Info(const uchar *Data, qint64 Size)
{
    TDecodeFailure failure;
    const QString fault = CodestreamFault(Data, Size, &failure);
    if (!fault.isEmpty())
        return InfoFailure(failure, failure == TDecodeFailure::Damaged ? DamagedText(Kind, fault) : fault);
    TOpenJpeg j(Data, Size);
    if (!j.ReadHeader())
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, j.Errors()));
    TPictureInfo info;
    info.Size = GridSize(j.Image());
    info.MinimumFileBytes = qint64(info.Size.width()) * info.Size.height() / PixelsPerByteAtMost;
    return info;
}

TDecodedPicture DecodeJpeg2000(const uchar *Data, qint64 Size, const TDecodeWish &Wish)
{
    TOpenJpeg j(Data, Size);
    if (!j.ReadHeader())
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, j.Errors()));
    const QSize full = GridSize(j.Image());
    const int reduce = ReductionLevels(full, Wish.MinSize, j.Resolutions() - 1);
    if (!j.Decode(reduce))
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, j.Errors()));
    const opj_image_t *image = j.Image();
    const int count = int(image->numcomps);
    for (int i = 0; i < count; ++i)
        if (!image->comps[i].data || image->comps[i].w == 0 || image->comps[i].h == 0)
            return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("a component has no samples")));
    if (image->color_space == OPJ_CLRSPC_CMYK || image->color_space == OPJ_CLRSPC_EYCC)
        return DecodeFailure(TDecodeFailure::Unsupported,
                             UnsupportedText(Kind, image->color_space == OPJ_CLRSPC_CMYK ? QStringLiteral("in CMYK")
                                                                                          : QStringLiteral("in e-sYCC colour")));

    // The picture has the grid's size at the level decoded (the header's size, as every component
    // may be sampled coarser, the first too); an alpha channel is whichever says so, or the one
    // after the colours.
    const opj_image_comp_t &first = image->comps[0];
    const qint64 divisor = qint64(1) << reduce;
    const int width = int((full.width() + divisor - 1) / divisor), height = int((full.height() + divisor - 1) / divisor);
    int alpha = -1;
    for (int i = 0; i < count; ++i)
        if (image->comps[i].alpha)
            alpha = i;
    const int colours = alpha >= 0 ? std::min(alpha, 3) : (count >= 3 ? 3 : 1);
    if (alpha < 0 && (count == 2 || count >= 4))
        alpha = colours;
    std::vector<TComponent> comps;
    for (int i = 0; i < count; ++i) {
        const opj_image_comp_t &c = image->comps[i];
        const int prec = int(std::clamp<OPJ_UINT32>(c.prec, 1, 31));
        comps.push_back({&c, prec > 8 ? prec - 8 : 0, prec < 8 ? (1 << prec) - 1 : 0,
                         c.sgnd ? 1 << (prec - 1) : 0, qint64(c.w), qint64(width), qint64(c.h), qint64(height)});
    }
    const bool ycc = colours == 3
                     && (image->color_space == OPJ_CLRSPC_SYCC
                         || (image->color_space != OPJ_CLRSPC_SRGB && (image->comps[1].dx > first.dx || image->comps[1].dy > first.dy)));

    QImage out(width, height, alpha >= 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("not enough memory for the picture"));
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            if (colours == 1) {
                r = g = b = comps[0].At(x, y);
            } else if (ycc) {
                const double yy = comps[0].At(x, y), cb = comps[1].At(x, y) - 128.0, cr = comps[2].At(x, y) - 128.0;
                r = std::clamp(int(std::lround(yy + 1.402 * cr)), 0, 255);
                g = std::clamp(int(std::lround(yy - 0.344136 * cb - 0.714136 * cr)), 0, 255);
                b = std::clamp(int(std::lround(yy + 1.772 * cb)), 0, 255);
            } else {
                r = comps[0].At(x, y);
                g = comps[1].At(x, y);
                b = comps[2].At(x, y);
            }
            row[x] = qRgba(r, g, b, alpha >= 0 && alpha < count ? comps[size_t(alpha)].At(x, y) : 255);
        }
    }
    TDecodedPicture result;
    result.Image = std::move(out);
    return result;
}

QByteArray Jpeg2000IccProfile(const uchar *Data, qint64 Size)
{
    // A JP2 file's header box holds a colour box; method 2 or 3 carries an ICC profile.
    if (Size < 12 || std::memcmp(Data, "\0\0\0\x0CjP  ", 8) != 0)
        return {};
    const auto find = [&](qint64 At, qint64 End, const char *Type, qint64 *BodyAt, qint64 *BodyEnd) {
        while (End - At >= 8) {
            qint64 length = Be32(Data + At);
            qint64 header = 8;
            if (length == 1 && End - At >= 16) {
                length = qint64(std::min<quint64>(Be64(Data + At + 8), quint64(End - At)));
                header = 16;
            } else if (length == 0) {
                length = End - At;
            }
            if (length < header || length > End - At)
                return false;
            if (std::memcmp(Data + At + 4, Type, 4) == 0) {
                *BodyAt = At + header;
                *BodyEnd = At + length;
                return true;
            }
            At += length;
        }
        return false;
    };
    qint64 headerAt = 0, headerEnd = 0, colourAt = 0, colourEnd = 0;
    if (!find(12, Size, "jp2h", &headerAt, &headerEnd) || !find(headerAt, headerEnd, "colr", &colourAt, &colourEnd))
        return {};
    if (colourEnd - colourAt < 4 || (Data[colourAt] != 2 && Data[colourAt] != 3))
        return {};
    return QByteArray(reinterpret_cast<const char *>(Data + colourAt + 3), qsizetype(colourEnd - colourAt - 3));
}
