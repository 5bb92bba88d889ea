// HEIC, HEIF and AVIF through libheif: the primary image, turned and mirrored as the file says.
#include "imaging/decoders/FamilyDecoders.h"

#include <QThread>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The fewest bytes a real picture takes per pixel (a flat picture of one colour compresses
// further, a photo never): a header that claims far more than its file could carry is refused.
constexpr qint64 PixelsPerByteAtMost = 4096;

QString KindOf(const uchar *Data, qint64 Size)
{
    // The brand names the codec: AV1 for AVIF, HEVC for the rest.
    for (qint64 at = 8; at + 4 <= std::min<qint64>(Size, 64); at += 4)
        if (std::memcmp(Data + at, "avif", 4) == 0 || std::memcmp(Data + at, "avis", 4) == 0)
            return QStringLiteral("AVIF");
    return QStringLiteral("HEIC");
}

struct TContextFree
{
    void operator()(heif_context *C) const { heif_context_free(C); }
};
struct THandleFree
{
    void operator()(const heif_image_handle *H) const { heif_image_handle_release(H); }
};
struct TImageFree
{
    void operator()(const heif_image *I) const { heif_image_release(I); }
};

struct TOpened
{
    std::unique_ptr<heif_context, TContextFree> Context;
    std::unique_ptr<const heif_image_handle, THandleFree> Handle;
    heif_error Error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
};

TOpened Open(const uchar *Data, qint64 Size)
{
    TOpened o;
    o.Context.reset(heif_context_alloc());
    if (!o.Context) {
        o.Error = {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no memory"};
        return o;
    }
    o.Error = heif_context_read_from_memory_without_copy(o.Context.get(), Data, size_t(Size), nullptr);
    if (o.Error.code != heif_error_Ok)
        return o;
    heif_image_handle *handle = nullptr;
    o.Error = heif_context_get_primary_image_handle(o.Context.get(), &handle);
    o.Handle.reset(handle);
    return o;
}

// The boxes of an ISO base media file (HEIF is one): their type, and where their contents lie.
struct TBox
{
    char Type[4] = {};
    qint64 Start = 0, End = 0; // the contents, after the box's header
};

// Calls Visit for each box in [Start, End) until it returns false; stops at a box that does not
// fit.
template <typename Visit>
void ForEachBox(const uchar *Data, qint64 Start, qint64 End, Visit visit)
{
    for (qint64 at = Start; End - at >= 8;) {
        quint64 length = Be32(Data + at);
        qint64 header = 8;
        if (length == 1) {
            if (End - at < 16)
                return;
            length = Be64(Data + at + 8);
            header = 16;
        } else if (length == 0) {
            length = quint64(End - at);
        }
        if (length < quint64(header) || length > quint64(End - at))
            return;
        TBox box;
        std::memcpy(box.Type, Data + at + 4, 4);
        box.Start = at + header;
        box.End = at + qint64(length);
        if (!visit(box))
            return;
        at = box.End;
    }
}

// Whether the file ends inside one of its top-level boxes (one with a name, not garbage): it was
// cut off.
bool EndsInsideABox(const uchar *Data, qint64 Size)
{
    qint64 at = 0;
    for (; Size - at >= 8;) {
        for (int i = 4; i < 8; ++i)
            if (Data[at + i] < 0x20 || Data[at + i] > 0x7E)
                return false;
        quint64 length = Be32(Data + at);
        if (length == 1) {
            if (Size - at < 16)
                return true;
            length = Be64(Data + at + 8);
        } else if (length == 0) { // up to the end of the file
            return false;
        }
        if (length < 8)
            return false;
        if (length > quint64(Size - at))
            return true;
        at += qint64(length);
    }
    return at != Size;
}

bool IsBox(const TBox &Box, const char *Type)
{
    return std::memcmp(Box.Type, Type, 4) == 0;
}

// A big-endian number of Bytes (0 to 8) at *At, which moves past it; false past End.
bool ReadNumber(const uchar *Data, qint64 End, qint64 *At, int Bytes, quint64 *Value)
{
    if (Bytes < 0 || Bytes > 8 || End - *At < Bytes)
        return false;
    quint64 v = 0;
    for (int i = 0; i < Bytes; ++i)
        v = v << 8 | Data[*At + i];
    *At += Bytes;
    *Value = v;
    return true;
}

enum class TGrid { None, Sized, Unreadable };

// Whether the primary image is a grid of tiles ("grid" item), and then the size its data gives
// the whole: libheif 1.15 sets aside that size for the decode whatever the header's size says.
TGrid PrimaryGridSize(const uchar *Data, qint64 Size, QSize *GridSize)
{
    TBox meta;
    bool metaFound = false;
    ForEachBox(Data, 0, Size, [&](const TBox &b) {
        metaFound = IsBox(b, "meta");
        if (metaFound)
            meta = b;
        return !metaFound;
    });
    if (!metaFound || meta.End - meta.Start < 4)
        return TGrid::None;
    TBox iloc, idat;
    bool ilocFound = false, idatFound = false, primaryFound = false;
    quint64 primary = 0;
    std::vector<quint64> grids; // the items of type "grid"
    ForEachBox(Data, meta.Start + 4, meta.End, [&](const TBox &b) {
        qint64 at = b.Start;
        quint64 version = 0;
        if (IsBox(b, "pitm")) {
            primaryFound = ReadNumber(Data, b.End, &at, 1, &version) && ReadNumber(Data, b.End, &(at += 3), version == 0 ? 2 : 4, &primary);
        } else if (IsBox(b, "iinf")) {
            quint64 count = 0;
            if (!ReadNumber(Data, b.End, &at, 1, &version) || !ReadNumber(Data, b.End, &(at += 3), version == 0 ? 2 : 4, &count))
                return true;
            ForEachBox(Data, at, b.End, [&](const TBox &e) {
                qint64 in = e.Start;
                quint64 v = 0, id = 0, protection = 0;
                if (IsBox(e, "infe") && ReadNumber(Data, e.End, &in, 1, &v) && v >= 2
                    && ReadNumber(Data, e.End, &(in += 3), v == 2 ? 2 : 4, &id) && ReadNumber(Data, e.End, &in, 2, &protection)
                    && e.End - in >= 4 && std::memcmp(Data + in, "grid", 4) == 0)
                    grids.push_back(id);
                return true;
            });
        } else if (IsBox(b, "iloc")) {
            iloc = b;
            ilocFound = true;
        } else if (IsBox(b, "idat")) {
            idat = b;
            idatFound = true;
        }
        return true;
    });
    if (!primaryFound || std::find(grids.begin(), grids.end(), primary) == grids.end())
        return TGrid::None;
    if (!ilocFound)
        return TGrid::Unreadable;

    // The item's location: its extents, in the file or in the "idat" box.
    qint64 at = iloc.Start;
    const qint64 end = iloc.End;
    quint64 version = 0, sizes = 0, sizes2 = 0, count = 0;
    if (!ReadNumber(Data, end, &at, 1, &version) || version > 2 || !ReadNumber(Data, end, &(at += 3), 1, &sizes)
        || !ReadNumber(Data, end, &at, 1, &sizes2) || !ReadNumber(Data, end, &at, version < 2 ? 2 : 4, &count))
        return TGrid::Unreadable;
    const int offsetSize = int(sizes >> 4), lengthSize = int(sizes & 15), baseSize = int(sizes2 >> 4);
    const int indexSize = version == 0 ? 0 : int(sizes2 & 15);
    QByteArray grid; // the item's first bytes
    for (quint64 item = 0; item < count; ++item) {
        quint64 id = 0, method = 0, reference = 0, base = 0, extents = 0;
        if (!ReadNumber(Data, end, &at, version < 2 ? 2 : 4, &id) || (version > 0 && !ReadNumber(Data, end, &at, 2, &method))
            || !ReadNumber(Data, end, &at, 2, &reference) || !ReadNumber(Data, end, &at, baseSize, &base)
            || !ReadNumber(Data, end, &at, 2, &extents))
            return TGrid::Unreadable;
        method &= 15;
        for (quint64 e = 0; e < extents; ++e) {
            quint64 index = 0, offset = 0, length = 0;
            if (!ReadNumber(Data, end, &at, indexSize, &index) || !ReadNumber(Data, end, &at, offsetSize, &offset)
                || !ReadNumber(Data, end, &at, lengthSize, &length))
                return TGrid::Unreadable;
            if (id != primary || grid.size() >= 12)
                continue;
            if (method > 1 || reference != 0 || (method == 1 && !idatFound))
                return TGrid::Unreadable;
            const qint64 from = method == 1 ? idat.Start : 0, to = method == 1 ? idat.End : Size;
            if (base > quint64(to - from) || offset > quint64(to - from) - base)
                return TGrid::Unreadable;
            const qint64 start = from + qint64(base + offset);
            const qint64 available = to - start;
            const qint64 take = std::min<qint64>(12 - grid.size(), length == 0 ? available : qint64(std::min<quint64>(length, quint64(available))));
            grid.append(reinterpret_cast<const char *>(Data + start), take);
        }
        if (id == primary)
            break;
    }
    // Version, flags (bit 0: 32-bit sizes), rows - 1, columns - 1, then the output size.
    const auto *g = reinterpret_cast<const uchar *>(grid.constData());
    const bool wide = grid.size() >= 2 && (g[1] & 1);
    if (grid.size() < (wide ? 12 : 8))
        return TGrid::Unreadable;
    const quint64 width = wide ? Be32(g + 4) : Be16(g + 4), height = wide ? Be32(g + 8) : Be16(g + 6);
    *GridSize = QSize(int(std::min<quint64>(width, 0x7FFFFFFF)), int(std::min<quint64>(height, 0x7FFFFFFF)));
    return TGrid::Sized;
}

bool IsMissingCodec(const heif_error &Error)
{
    return Error.code == heif_error_Unsupported_feature || Error.code == heif_error_Unsupported_filetype
           || Error.subcode == heif_suberror_Unsupported_codec;
}

// An image sequence (a track, as in a video) without a still image beside it: there is no
// picture for libheif to read, which is neither damage nor a missing codec.
bool OnlyASequence(const uchar *Data, qint64 Size)
{
    bool movie = false, still = false;
    ForEachBox(Data, 0, Size, [&](const TBox &Box) {
        movie = movie || std::memcmp(Box.Type, "moov", 4) == 0;
        still = still || std::memcmp(Box.Type, "meta", 4) == 0;
        return true;
    });
    return movie && !still;
}

// The type of the primary item ("hvc1", "grid" ...), empty when the boxes do not say.
QByteArray PrimaryItemType(const uchar *Data, qint64 Size)
{
    QByteArray type;
    ForEachBox(Data, 0, Size, [&](const TBox &meta) {
        if (!IsBox(meta, "meta") || meta.End - meta.Start < 4)
            return true;
        quint64 primary = 0;
        bool primaryFound = false;
        std::vector<std::pair<quint64, QByteArray>> items;
        ForEachBox(Data, meta.Start + 4, meta.End, [&](const TBox &b) {
            qint64 at = b.Start;
            quint64 version = 0, count = 0;
            if (IsBox(b, "pitm"))
                primaryFound = ReadNumber(Data, b.End, &at, 1, &version)
                               && ReadNumber(Data, b.End, &(at += 3), version == 0 ? 2 : 4, &primary);
            else if (IsBox(b, "iinf") && ReadNumber(Data, b.End, &at, 1, &version)
                     && ReadNumber(Data, b.End, &(at += 3), version == 0 ? 2 : 4, &count))
                ForEachBox(Data, at, b.End, [&](const TBox &e) {
                    qint64 in = e.Start;
                    quint64 v = 0, id = 0, protection = 0;
                    if (IsBox(e, "infe") && ReadNumber(Data, e.End, &in, 1, &v) && v >= 2
                        && ReadNumber(Data, e.End, &(in += 3), v == 2 ? 2 : 4, &id) && ReadNumber(Data, e.End, &in, 2, &protection)
                        && e.End - in >= 4)
                        items.emplace_back(id, QByteArray(reinterpret_cast<const char *>(Data + in), 4));
                    return true;
                });
            return true;
        });
        for (const auto &item : items)
            if (primaryFound && item.first == primary)
                type = item.second;
        return false;
    });
    return type;
}

// Whether libheif makes a picture of items of this type: coded images and the derivations it
// knows (a grid of tiles, a turned or mirrored copy, an overlay).
bool LibheifMakes(const QByteArray &Type)
{
    for (const char *known : {"hvc1", "av01", "grid", "iden", "iovl", "jpeg"})
        if (Type == known)
            return true;
    return false;
}

// libheif's failures in our words; its own (the boxes it could not read) go to the log.
QString Failure(const QString &Kind, const heif_error &Error, const uchar *Data, qint64 Size, TDecodeFailure *Category,
                QString *Detail)
{
    *Detail = QStringLiteral("libheif: ") + QString::fromUtf8(Error.message ? Error.message : "no message");
    if (OnlyASequence(Data, Size)) {
        *Category = TDecodeFailure::Unsupported;
        return UnsupportedText(Kind, QStringLiteral("that hold only an image sequence"));
    }
    const bool cutOff = EndsInsideABox(Data, Size);
    // A valid file whose picture is a derivation libheif has no code for: libheif finds no
    // picture, as if the file were broken.
    if (const QByteArray primary = PrimaryItemType(Data, Size); !cutOff && !primary.isEmpty() && !LibheifMakes(primary)
        && std::all_of(primary.begin(), primary.end(), [](char C) { return C >= 0x20 && C <= 0x7E; })) {
        *Category = TDecodeFailure::Unsupported;
        return UnsupportedText(Kind, QStringLiteral("made by a derivation (\"%1\") that libheif cannot make").arg(QString::fromLatin1(primary)));
    }
    if (IsMissingCodec(Error)) {
        *Category = TDecodeFailure::Unsupported;
        return UnsupportedText(Kind);
    }
    *Category = TDecodeFailure::Damaged;
    if (cutOff || Error.subcode == heif_suberror_End_of_data)
        return DamagedText(Kind, QStringLiteral("it is cut off"));
    if (Error.code == heif_error_Decoder_plugin_error)
        return DamagedText(Kind, QStringLiteral("its picture data cannot be decoded"));
    return DamagedText(Kind, QStringLiteral("its structure cannot be read"));
}


TPictureInfo ReadInfo(const TOpened &o, const QString &kind, const uchar *Data, qint64 Size)
{
    if (o.Error.code != heif_error_Ok || !o.Handle) {
        TDecodeFailure category;
        QString detail;
        const QString why = Failure(kind, o.Error, Data, Size, &category, &detail);
        return InfoFailure(category, why, detail);
    }
    TPictureInfo info;
    // The size with the file's rotation applied.
    info.Size = QSize(heif_image_handle_get_width(o.Handle.get()), heif_image_handle_get_height(o.Handle.get()));
    if (info.Size.width() < 1 || info.Size.height() < 1)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(kind, QStringLiteral("its primary image has no size")));
    // A grid of tiles is decoded at the size its own data gives: it must be the header's.
    QSize grid;
    const QSize header(heif_image_handle_get_ispe_width(o.Handle.get()), heif_image_handle_get_ispe_height(o.Handle.get()));
    switch (PrimaryGridSize(Data, Size, &grid)) {
    case TGrid::None:
        break;
    case TGrid::Unreadable:
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(kind, QStringLiteral("the size of its grid of tiles cannot be read")));
    case TGrid::Sized:
        if (grid != header)
            return InfoFailure(TDecodeFailure::Damaged, DamagedText(kind, QStringLiteral("its grid of tiles is %1 x %2 pixels, its header says %3 x %4")
                                                                               .arg(grid.width())
                                                                               .arg(grid.height())
                                                                               .arg(header.width())
                                                                               .arg(header.height())));
        break;
    }
    info.MinimumFileBytes = qint64(info.Size.width()) * info.Size.height() / PixelsPerByteAtMost;
    const bool av1 = kind == QLatin1String("AVIF");
    if (!heif_have_decoder_for_format(av1 ? heif_compression_AV1 : heif_compression_HEVC))
        return InfoFailure(TDecodeFailure::Unsupported, UnsupportedText(kind));
    return info;
}

TDecodedPicture Decode(const TOpened &o, const QString &kind, const uchar *Data, qint64 Size, TDecodeContext &Context)
{
    // HEVC and AV1 have no reduced decode: the whole primary image is decoded and the loader
    // scales it.
    TDecodeFailure category;
    QString detail;
    if (o.Error.code != heif_error_Ok || !o.Handle) {
        const QString why = Failure(kind, o.Error, Data, Size, &category, &detail);
        return DecodeFailure(category, why, detail);
    }
    heif_context_set_max_decoding_threads(o.Context.get(), std::max(1, QThread::idealThreadCount()));
    const bool alpha = heif_image_handle_has_alpha_channel(o.Handle.get());
    heif_decoding_options *options = heif_decoding_options_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    const heif_error error = heif_decode_image(o.Handle.get(), &decoded, heif_colorspace_RGB,
                                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    const std::unique_ptr<const heif_image, TImageFree> image(decoded);
    if (error.code != heif_error_Ok || !image) {
        const QString why = Failure(kind, error, Data, Size, &category, &detail);
        return DecodeFailure(category, why, detail);
    }
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width < 1 || height < 1 || stride < width * (alpha ? 4 : 3))
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(kind, QStringLiteral("its image decodes to nothing")));
    // libheif hands over the coded picture whatever size the file's header gives it.
    const int headerWidth = heif_image_handle_get_width(o.Handle.get()), headerHeight = heif_image_handle_get_height(o.Handle.get());
    if (width != headerWidth || height != headerHeight)
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(kind, QStringLiteral("its image decodes to %1 x %2 pixels, its header says %3 x %4")
                                                                           .arg(width)
                                                                           .arg(height)
                                                                           .arg(headerWidth)
                                                                           .arg(headerHeight)));
    QImage out = AllocatePicture(Context, width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return NoMemoryFailure();
    for (int y = 0; y < height; ++y) {
        const uint8_t *in = plane + qint64(y) * stride;
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        if (alpha)
            for (int x = 0; x < width; ++x, in += 4)
                row[x] = qRgba(in[0], in[1], in[2], in[3]);
        else
            for (int x = 0; x < width; ++x, in += 3)
                row[x] = qRgb(in[0], in[1], in[2]);
    }
    TDecodedPicture result;
    result.Image = std::move(out);
    return result;
}

TEmbeddedColour Colour(const TOpened &o)
{
    TEmbeddedColour colour;
    if (o.Error.code != heif_error_Ok || !o.Handle)
        return colour;
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(o.Handle.get());
    if (iccSize > 0 && iccSize < (16u << 20)) {
        QByteArray icc(qsizetype(iccSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(o.Handle.get(), icc.data()).code == heif_error_Ok)
            colour.Icc = icc;
    }
    heif_color_profile_nclx *nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(o.Handle.get(), &nclx).code == heif_error_Ok && nclx) {
        colour.Primaries = int(nclx->color_primaries);
        colour.Transfer = int(nclx->transfer_characteristics);
        heif_nclx_color_profile_free(nclx);
    }
    return colour;
}

// The file's container is read once, at the open; its decode and its colour use what was read.
class THeifOpened final : public TOpenedPicture
{
public:
    THeifOpened(const uchar *Data, qint64 Size) : FData(Data), FSize(Size), FKind(KindOf(Data, Size)), FOpened(Open(Data, Size))
    {
        FFileBytes = Size;
        FInfo = ReadInfo(FOpened, FKind, Data, Size);
        if (FInfo.Ok())
            FFrames = std::max(1, heif_context_get_number_of_top_level_images(FOpened.Context.get()));
    }
    TEmbeddedColour Colour() const override { return FInfo.Ok() ? ::Colour(FOpened) : TEmbeddedColour(); }

protected:
    TDecodedPicture DecodeOpened(const TDecodeWish &, TDecodeContext &Context) override
    {
        return ::Decode(FOpened, FKind, FData, FSize, Context);
    }

private:
    const uchar *FData;
    qint64 FSize;
    QString FKind;
    TOpened FOpened;
};

} // namespace

std::unique_ptr<TOpenedPicture> OpenHeif(const uchar *Data, qint64 Size)
{
    return std::make_unique<THeifOpened>(Data, Size);
}
