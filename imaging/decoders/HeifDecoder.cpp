// HEIC, HEIF and AVIF through libheif: the primary image, turned and mirrored as the file says.
#include "imaging/decoders/FamilyDecoders.h"

#include <QThread>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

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

bool IsMissingCodec(const heif_error &Error)
{
    return Error.code == heif_error_Unsupported_feature || Error.code == heif_error_Unsupported_filetype
           || Error.subcode == heif_suberror_Unsupported_codec;
}

QString Failure(const QString &Kind, const heif_error &Error, TDecodeFailure *Category)
{
    if (IsMissingCodec(Error)) {
        *Category = TDecodeFailure::Unsupported;
        return UnsupportedText(Kind);
    }
    *Category = TDecodeFailure::Damaged;
    return DamagedText(Kind, QString::fromUtf8(Error.message ? Error.message : "unreadable"));
}

} // namespace

TPictureInfo ReadHeifInfo(const uchar *Data, qint64 Size)
{
    const QString kind = KindOf(Data, Size);
    const TOpened o = Open(Data, Size);
    if (o.Error.code != heif_error_Ok || !o.Handle) {
        TDecodeFailure category;
        const QString why = Failure(kind, o.Error, &category);
        return InfoFailure(category, why);
    }
    TPictureInfo info;
    // The size with the file's rotation applied.
    info.Size = QSize(heif_image_handle_get_width(o.Handle.get()), heif_image_handle_get_height(o.Handle.get()));
    if (info.Size.width() < 1 || info.Size.height() < 1)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(kind, QStringLiteral("its primary image has no size")));
    info.MinimumFileBytes = qint64(info.Size.width()) * info.Size.height() / PixelsPerByteAtMost;
    const bool av1 = kind == QLatin1String("AVIF");
    if (!heif_have_decoder_for_format(av1 ? heif_compression_AV1 : heif_compression_HEVC))
        return InfoFailure(TDecodeFailure::Unsupported, UnsupportedText(kind));
    return info;
}

TDecodedPicture DecodeHeif(const uchar *Data, qint64 Size, const TDecodeWish &)
{
    // HEVC and AV1 have no reduced decode: the whole primary image is decoded and the loader
    // scales it.
    const QString kind = KindOf(Data, Size);
    const TOpened o = Open(Data, Size);
    TDecodeFailure category;
    if (o.Error.code != heif_error_Ok || !o.Handle) {
        const QString why = Failure(kind, o.Error, &category);
        return DecodeFailure(category, why);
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
        const QString why = Failure(kind, error, &category);
        return DecodeFailure(category, why);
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
    QImage out(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("not enough memory for the picture"));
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

TEmbeddedColour HeifColour(const uchar *Data, qint64 Size)
{
    TEmbeddedColour colour;
    const TOpened o = Open(Data, Size);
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
