// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG, at a reduced resolution level
// when the caller needs fewer pixels.
#include "imaging/decoders/FamilyDecoders.h"
#include "imaging/decoders/Jpeg2000Tiles.h"

#include <QThread>

#include <openjpeg.h>

#include <cstring>
#include <map>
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
    opj_codec_t *Codec() const { return FCodec; }
    opj_stream_t *Stream() const { return FStream; }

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

// How a component's samples become 8 bits: signed samples are moved up by half their range, a
// precision above 8 drops its low bits and one below spreads to 0…255. The whole decode and the
// decode a row of tiles at a time turn them alike.
struct TSampleTo8
{
    int Shift = 0;  // bits to drop (precision above 8)
    int Scale = 0;  // or the factor to spread a precision below 8 to 0…255
    int Offset = 0; // added to signed samples

    static TSampleTo8 Of(const opj_image_comp_t &C)
    {
        const int prec = int(std::clamp<OPJ_UINT32>(C.prec, 1, 31));
        return {prec > 8 ? prec - 8 : 0, prec < 8 ? (1 << prec) - 1 : 0, C.sgnd ? 1 << (prec - 1) : 0};
    }
    int operator()(int Sample) const
    {
        int v = Sample + Offset;
        v = Shift > 0 ? v >> Shift : (Scale > 0 ? v * 255 / Scale : v);
        return std::clamp(v, 0, 255);
    }
};

// One pixel from its components' 8-bit values: grey, YCbCr or RGB.
QRgb PixelOf(int Colours, bool Ycc, int A, int B, int C, int Alpha)
{
    int r, g, b;
    if (Colours == 1) {
        r = g = b = A;
    } else if (Ycc) {
        const double yy = A, cb = B - 128.0, cr = C - 128.0;
        r = std::clamp(int(std::lround(yy + 1.402 * cr)), 0, 255);
        g = std::clamp(int(std::lround(yy - 0.344136 * cb - 0.714136 * cr)), 0, 255);
        b = std::clamp(int(std::lround(yy + 1.772 * cb)), 0, 255);
    } else {
        r = A;
        g = B;
        b = C;
    }
    return qRgba(r, g, b, Alpha);
}

// A component's sample at picture position (x, y) as 8 bits; components may be sampled coarser.
struct TComponent
{
    const opj_image_comp_t *C;
    TSampleTo8 To8;
    qint64 XNum, XDen, YNum, YDen;

    int At(int x, int y) const
    {
        const qint64 cx = std::min<qint64>(qint64(x) * XNum / XDen, C->w - 1);
        const qint64 cy = std::min<qint64>(qint64(y) * YNum / YDen, C->h - 1);
        return To8(C->data[cy * C->w + cx]);
    }
};

// Where the codestream lies: the whole of a bare codestream, or the contents of a JP2 file's
// "jp2c" box (up to the file's end when the box claims more). False for a JP2 file without one.
bool CodestreamRange(const uchar *Data, qint64 Size, qint64 *At, qint64 *End)
{
    *At = 0;
    *End = Size;
    if (Size < 12 || std::memcmp(Data, "\0\0\0\x0CjP  ", 8) != 0)
        return true;
    for (qint64 box = 0; box + 8 <= Size;) {
        qint64 length = Be32(Data + box), header = 8;
        if (length == 1 && box + 16 <= Size) {
            length = qint64(std::min<quint64>(Be64(Data + box + 8), quint64(Size)));
            header = 16;
        } else if (length == 0) {
            length = Size - box;
        }
        if (length < header)
            return false;
        if (std::memcmp(Data + box + 4, "jp2c", 4) == 0) {
            *At = box + header;
            *End = std::min(Size, box + length);
            return true;
        }
        box += length;
    }
    return false;
}

// The picture and tile grid of the codestream's size marker, read before OpenJPEG sees the file:
// OpenJPEG sets up every tile while it reads the header, which for a header that claims billions
// of pixels in tens of thousands of tiles takes seconds. Empty when the file holds a picture it
// may read; else why not, and whether it is the pixel limit (Unsupported) or damage.
QString CodestreamFault(const uchar *Data, qint64 Size, TDecodeFailure *Failure)
{
    *Failure = TDecodeFailure::Damaged;
    qint64 at = 0, end = Size;
    if (!CodestreamRange(Data, Size, &at, &end))
        return QStringLiteral("it holds no codestream");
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

// The first box of Type among the boxes in [At, End) of a JP2 file: where its contents begin and
// end; false when there is none or a box's length runs past End.
bool FindBox(const uchar *Data, qint64 At, qint64 End, const char *Type, qint64 *BodyAt, qint64 *BodyEnd)
{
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
        comps.push_back({&c, TSampleTo8::Of(c), qint64(c.w), qint64(width), qint64(c.h), qint64(height)});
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
            const int a = comps[0].At(x, y);
            const int b = colours != 1 && count > 1 ? comps[1].At(x, y) : 0;
            const int c = colours != 1 && count > 2 ? comps[2].At(x, y) : 0;
            row[x] = PixelOf(colours, ycc, a, b, c, alpha >= 0 && alpha < count ? comps[size_t(alpha)].At(x, y) : 255);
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
    qint64 headerAt = 0, headerEnd = 0, colourAt = 0, colourEnd = 0;
    if (!FindBox(Data, 12, Size, "jp2h", &headerAt, &headerEnd) || !FindBox(Data, headerAt, headerEnd, "colr", &colourAt, &colourEnd))
        return {};
    if (colourEnd - colourAt < 4 || (Data[colourAt] != 2 && Data[colourAt] != 3))
        return {};
    return QByteArray(reinterpret_cast<const char *>(Data + colourAt + 3), qsizetype(colourEnd - colourAt - 3));
}

namespace {

qint64 CeilDiv(qint64 A, qint64 B)
{
    return (A + B - 1) / B;
}

// The bytes OpenJPEG gives each sample of a component in a tile's decoded data.
int SampleBytes(OPJ_UINT32 Precision)
{
    const int bytes = int((Precision + 7) / 8);
    return bytes == 3 ? 4 : bytes;
}

// One component's samples of a decoded tile as 8-bit values, as the whole decode turns them.
void SamplesTo8(const OPJ_BYTE *In, int Bytes, bool Signed, const TSampleTo8 &To8, size_t Count, uint8_t *Out)
{
    for (size_t i = 0; i < Count; ++i) {
        int v;
        if (Bytes == 1) {
            v = Signed ? int(int8_t(In[i])) : int(In[i]);
        } else if (Bytes == 2) {
            uint16_t u;
            std::memcpy(&u, In + 2 * i, 2);
            v = Signed ? int(int16_t(u)) : int(u);
        } else {
            int32_t s;
            std::memcpy(&s, In + 4 * i, 4);
            v = s;
        }
        Out[i] = uint8_t(To8(v));
    }
}

// Tiles are read in the order the codestream holds them, each decoded into the row of tiles it
// belongs to; a row is handed out once all its tiles are in, and dropped once handed out.
class TTileRows final : public TJpeg2000TileRows
{
public:
    TTileRows(std::unique_ptr<TOpenJpeg> J, int Reduce, qint64 TileWidth, qint64 TileHeight, int Across, int Down)
        : FJ(std::move(J)), FDivisor(qint64(1) << Reduce), FTileWidth(TileWidth), FTileHeight(TileHeight),
          FAcross(Across), FDown(Down), FTileDone(size_t(Across) * size_t(Down), false)
    {
        const opj_image_t *image = FJ->Image();
        FGrid = GridSize(image);
        FSize = QSize(int(CeilDiv(FGrid.width(), FDivisor)), int(CeilDiv(FGrid.height(), FDivisor)));
        for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
            FTo8.push_back(TSampleTo8::Of(image->comps[i]));
            FBytes.push_back(SampleBytes(image->comps[i].prec));
            FSigned.push_back(image->comps[i].sgnd != 0);
        }
    }

    QSize Size() const override { return FSize; }
    QString Failure() const override { return FFailure; }
    TRead ReadRows(uint32_t *const *Lines, int Count, const std::function<bool()> &Stop) override;

private:
    struct TBand
    {
        std::vector<uint32_t> Pixels; // the row of tiles' rows, Size().width() pixels each
        int Top = 0;                  // its first row in the picture
        int TilesLeft = 0;            // tiles not decoded yet
    };

    // The first picture row of a row of tiles at the level decoded (the picture's height past the last).
    int RowTop(int TileRow) const
    {
        return int(CeilDiv(std::min<qint64>(qint64(TileRow) * FTileHeight, FGrid.height()), FDivisor));
    }
    bool DecodeNextTile();
    bool Fail(const QString &Why)
    {
        if (FFailure.isEmpty())
            FFailure = Why;
        return false;
    }

    std::unique_ptr<TOpenJpeg> FJ;
    qint64 FDivisor;
    QSize FGrid, FSize;
    qint64 FTileWidth, FTileHeight;
    int FAcross, FDown;
    std::vector<TSampleTo8> FTo8;
    std::vector<int> FBytes;
    std::vector<bool> FSigned;
    std::map<int, TBand> FBands; // rows of tiles begun and not yet handed out
    std::vector<bool> FTileDone;
    int FTilesDone = 0;
    int FRow = 0;     // the next picture row handed out
    int FTileRow = 0; // the row of tiles it lies in
    std::vector<OPJ_BYTE> FTile;
    std::vector<uint8_t> FSamples; // one tile's components as 8-bit values
    QString FFailure;
};

TJpeg2000TileRows::TRead TTileRows::ReadRows(uint32_t *const *Lines, int Count, const std::function<bool()> &Stop)
{
    if (!FFailure.isEmpty())
        return TRead::Failed;
    const size_t width = size_t(FSize.width());
    for (int k = 0; k < Count; ++k) {
        if (FRow >= FSize.height()) {
            Fail(QStringLiteral("rows past the picture's end asked for"));
            return TRead::Failed;
        }
        while (FRow >= RowTop(FTileRow + 1))
            FBands.erase(FTileRow++);
        for (;;) {
            const auto band = FBands.find(FTileRow);
            if (band != FBands.end() && band->second.TilesLeft == 0)
                break;
            if (Stop && Stop())
                return TRead::Stopped;
            if (!DecodeNextTile())
                return TRead::Failed;
        }
        const TBand &band = FBands[FTileRow];
        std::memcpy(Lines[k], band.Pixels.data() + size_t(FRow - band.Top) * width, width * 4);
        ++FRow;
    }
    return TRead::Ok;
}

bool TTileRows::DecodeNextTile()
{
    OPJ_UINT32 index = 0, dataSize = 0, comps = 0;
    OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    OPJ_BOOL goOn = OPJ_FALSE;
    if (!opj_read_tile_header(FJ->Codec(), FJ->Stream(), &index, &dataSize, &x0, &y0, &x1, &y1, &comps, &goOn))
        return Fail(FJ->Errors());
    const int tiles = FAcross * FDown;
    if (!goOn)
        return Fail(QStringLiteral("the codestream ends after %1 of its %2 tiles").arg(FTilesDone).arg(tiles));
    const int tileRow = int(index / OPJ_UINT32(FAcross)), column = int(index % OPJ_UINT32(FAcross));
    if (index >= OPJ_UINT32(tiles) || FTileDone[index] || tileRow < FTileRow || comps != FTo8.size()
        || x0 != qint64(column) * FTileWidth || y0 != qint64(tileRow) * FTileHeight
        || x1 != std::min<qint64>(qint64(column + 1) * FTileWidth, FGrid.width())
        || y1 != std::min<qint64>(qint64(tileRow + 1) * FTileHeight, FGrid.height()))
        return Fail(QStringLiteral("tile %1 is not where the tile grid puts it").arg(index));
    const int left = int(CeilDiv(x0, FDivisor)), right = int(CeilDiv(x1, FDivisor));
    const int top = int(CeilDiv(y0, FDivisor)), bottom = int(CeilDiv(y1, FDivisor));
    const size_t w = size_t(right - left), h = size_t(bottom - top), samples = w * h;
    // The library lays the tile's components one after the other at the level decoded; a size
    // of its own would be another layout.
    size_t bytes = 0;
    for (const int b : FBytes)
        bytes += size_t(b) * samples;
    if (bytes != size_t(dataSize))
        return Fail(QStringLiteral("tile %1 decodes to %2 bytes, not %3").arg(index).arg(dataSize).arg(bytes));
    if (!TryResize(FTile, std::max<size_t>(bytes, 1)) || !TryResize(FSamples, std::max<size_t>(samples * FBytes.size(), 1)))
        return Fail(NoMemoryText());
    if (!opj_decode_tile_data(FJ->Codec(), index, FTile.data(), OPJ_UINT32(FTile.size()), FJ->Stream()))
        return Fail(FJ->Errors());

    auto found = FBands.find(tileRow);
    if (found == FBands.end()) {
        TBand band;
        band.Top = RowTop(tileRow);
        band.TilesLeft = FAcross;
        if (band.Top != top || RowTop(tileRow + 1) != bottom
            || !TryResize(band.Pixels, size_t(FSize.width()) * size_t(bottom - top)))
            return Fail(band.Top != top ? QStringLiteral("tile %1 is not where the tile grid puts it").arg(index) : NoMemoryText());
        found = FBands.emplace(tileRow, std::move(band)).first;
    }
    TBand &band = found->second;
    const OPJ_BYTE *plane = FTile.data();
    for (size_t c = 0; c < FBytes.size(); ++c) {
        SamplesTo8(plane, FBytes[c], FSigned[c], FTo8[c], samples, FSamples.data() + c * samples);
        plane += size_t(FBytes[c]) * samples;
    }
    // Grey or RGB, opaque: what the whole decode makes of one or three components without alpha.
    const int colours = FBytes.size() == 1 ? 1 : 3;
    const uint8_t *a = FSamples.data(), *b = colours == 3 ? a + samples : a, *c = colours == 3 ? a + 2 * samples : a;
    for (size_t y = 0; y < h; ++y) {
        uint32_t *out = band.Pixels.data() + y * size_t(FSize.width()) + size_t(left);
        for (size_t x = 0, i = y * w; x < w; ++x, ++i)
            out[x] = PixelOf(colours, false, a[i], b[i], c[i], 255);
    }
    FTileDone[index] = true;
    --band.TilesLeft;
    // After its last tile the codestream is ended as the whole decode ends it.
    if (++FTilesDone == tiles && !opj_end_decompress(FJ->Codec(), FJ->Stream()))
        return Fail(FJ->Errors());
    return true;
}

// The colour boxes of a JP2 file's header that the whole decode turns otherwise than a row of
// tiles would: a palette, a component mapping or channel definitions (alpha, reordering), or an
// enumerated colour space of YCC, e-sYCC or CMYK. A bare codestream has none.
bool HasColourBoxesOfItsOwn(const uchar *Data, qint64 Size)
{
    if (Size < 12 || std::memcmp(Data, "\0\0\0\x0CjP  ", 8) != 0)
        return false;
    qint64 headerAt = 0, headerEnd = 0;
    if (!FindBox(Data, 12, Size, "jp2h", &headerAt, &headerEnd))
        return true;
    for (qint64 at = headerAt; headerEnd - at >= 8;) {
        qint64 bodyAt = 0, bodyEnd = 0;
        const char *type = reinterpret_cast<const char *>(Data + at + 4);
        // The box that begins here, whatever its type.
        if (!FindBox(Data, at, headerEnd, type, &bodyAt, &bodyEnd))
            return true;
        if (std::memcmp(type, "pclr", 4) == 0 || std::memcmp(type, "cmap", 4) == 0 || std::memcmp(type, "cdef", 4) == 0)
            return true;
        if (std::memcmp(type, "colr", 4) == 0 && bodyEnd - bodyAt >= 7 && Data[bodyAt] == 1) {
            const quint32 space = Be32(Data + bodyAt + 3);
            if (space == 12 || space == 18 || space == 24)
                return true;
        }
        at = bodyEnd;
    }
    return false;
}

// Whether every tile of the codestream comes in one tile-part, each tile once, as far as the
// file goes. Tiles in several parts decode otherwise one by one than in the whole decode, which
// refuses some that a tile at a time would take: they keep the whole decode.
bool OneTilePartEach(const uchar *Data, qint64 Size)
{
    qint64 at = 0, end = Size;
    if (!CodestreamRange(Data, Size, &at, &end))
        return false;
    if (end - at < 4 || Be16(Data + at) != 0xFF4F)
        return false;
    // The main header's marker segments up to the first start of tile.
    qint64 pos = at + 2;
    while (end - pos >= 4 && Be16(Data + pos) != 0xFF90) {
        if (Be16(Data + pos) < 0xFF00)
            return false;
        pos += 2 + qint64(Be16(Data + pos + 2));
    }
    std::vector<bool> seen(65536, false);
    while (end - pos >= 12 && Be16(Data + pos) == 0xFF90) {
        const quint32 tile = Be16(Data + pos + 4), length = Be32(Data + pos + 6);
        if (Data[pos + 10] != 0 || Data[pos + 11] != 1 || seen[tile])
            return false;
        seen[tile] = true;
        if (length == 0)
            break; // the last tile-part, to the codestream's end
        if (length < 14)
            return false;
        pos += qint64(length);
    }
    return true;
}

} // namespace

std::unique_ptr<TJpeg2000TileRows> OpenJpeg2000TileRows(const uchar *Data, qint64 Size, QSize MinSize)
{
    if (!Data || Size < 12)
        return nullptr;
    TDecodeFailure failure;
    if (!CodestreamFault(Data, Size, &failure).isEmpty() || HasColourBoxesOfItsOwn(Data, Size)
        || !OneTilePartEach(Data, Size))
        return nullptr;
    auto j = std::make_unique<TOpenJpeg>(Data, Size);
    if (!j->ReadHeader())
        return nullptr;
    const opj_image_t *image = j->Image();
    const QSize full = GridSize(image);
    // A file too short for its pixels is refused by the whole decode, with its reason.
    if (qint64(full.width()) * full.height() / PixelsPerByteAtMost > Size)
        return nullptr;
    if (image->x0 != 0 || image->y0 != 0 || (image->numcomps != 1 && image->numcomps != 3)
        || image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC
        || image->color_space == OPJ_CLRSPC_CMYK)
        return nullptr;
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
        const opj_image_comp_t &c = image->comps[i];
        if (c.dx != 1 || c.dy != 1 || c.alpha || c.prec < 1 || c.prec > 16)
            return nullptr;
    }
    opj_codestream_info_v2_t *info = opj_get_cstr_info(j->Codec());
    if (!info)
        return nullptr;
    const bool origin = info->tx0 == 0 && info->ty0 == 0;
    const qint64 tileWidth = info->tdx, tileHeight = info->tdy, across = info->tw, down = info->th;
    opj_destroy_cstr_info(&info);
    // One tile is decoded whole by the library however it is asked for: nothing to gain.
    if (!origin || tileWidth < 1 || tileHeight < 1 || across < 1 || down < 1 || across * down < 2 || across * down > 65535)
        return nullptr;
    // The level the whole decode takes for the same wish: the loader wishes for a smaller
    // picture only when the wish is smaller both ways.
    const bool smaller = MinSize.isValid() && full.width() > MinSize.width() && full.height() > MinSize.height();
    const int reduce = ReductionLevels(full, smaller ? MinSize : QSize(), j->Resolutions() - 1);
    // Tiles smaller than the reduction would have rows or columns of no samples at that level.
    if ((tileWidth >> reduce) < 1 || (tileHeight >> reduce) < 1)
        return nullptr;
    if (reduce > 0 && !opj_set_decoded_resolution_factor(j->Codec(), OPJ_UINT32(reduce)))
        return nullptr;
    return std::make_unique<TTileRows>(std::move(j), reduce, tileWidth, tileHeight, int(across), int(down));
}
