// Camera raw files through LibRaw: the camera's white balance, its colours converted to sRGB,
// its orientation applied; the half-size decode (each 2 x 2 group of sensor cells one pixel,
// no interpolation) when the caller needs no more.
#include "imaging/decoders/FamilyDecoders.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

namespace {

const QString Kind = QStringLiteral("camera raw");

// A raw file spends at least a bit or two on every sensor cell, even losslessly compressed;
// a header that claims far more than its file could carry is refused before decoding.
constexpr qint64 PixelsPerByteAtMost = 64;

struct TRaw
{
    std::unique_ptr<LibRaw> Raw = std::make_unique<LibRaw>(0);
    bool DataError = false;
    int Code = LIBRAW_SUCCESS;
};

void NoteDataError(void *User, const char *, const int)
{
    static_cast<TRaw *>(User)->DataError = true;
}

QString Reason(int Code)
{
    return QString::fromLocal8Bit(libraw_strerror(Code));
}

// Opens the buffer, and with SizeOnly works out the final size (after which LibRaw refuses to
// decode); false with Code set when that fails.
bool Open(TRaw &R, const uchar *Data, qint64 Size, bool HalfSize, bool SizeOnly)
{
    libraw_output_params_t &p = R.Raw->imgdata.params;
    p.use_camera_wb = 1;
    p.output_color = 1; // sRGB
    p.output_bps = 8;
    p.half_size = HalfSize ? 1 : 0;
    p.user_flip = -1; // the file's own orientation
    R.Raw->set_dataerror_handler(NoteDataError, &R);
    R.Code = R.Raw->open_buffer(const_cast<uchar *>(Data), size_t(Size));
    if (R.Code == LIBRAW_SUCCESS && SizeOnly)
        R.Code = R.Raw->adjust_sizes_info_only();
    return R.Code == LIBRAW_SUCCESS;
}

// LibRaw's failures in our words; its own go to the log. A file LibRaw cannot even identify, or
// a DNG it calls unsupported (every DNG is its kind), is damaged: cut off in its header.
struct TRawFailure
{
    TDecodeFailure Category;
    QString Why;
    QString Detail;
};

TRawFailure Failure(const TRaw &R, int Code)
{
    const QString detail = QStringLiteral("LibRaw: ") + Reason(Code);
    const libraw_iparams_t &id = R.Raw->imgdata.idata;
    if (Code == LIBRAW_NOT_IMPLEMENTED || (Code == LIBRAW_FILE_UNSUPPORTED && id.make[0] && !id.dng_version))
        return {TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("of this camera")), detail};
    if (Code == LIBRAW_FILE_UNSUPPORTED)
        return {TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its header is cut off or unreadable")), detail};
    if (Code == LIBRAW_IO_ERROR || Code == LIBRAW_DATA_ERROR)
        return {TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its sensor data ends early or is unreadable")),
                detail};
    return {TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it cannot be read")), detail};
}

TPictureInfo RawInfoFailure(const TRaw &R)
{
    const TRawFailure f = Failure(R, R.Code);
    return InfoFailure(f.Category, f.Why, f.Detail);
}

TDecodedPicture RawDecodeFailure(const TRaw &R, int Code)
{
    const TRawFailure f = Failure(R, Code);
    return DecodeFailure(f.Category, f.Why, f.Detail);
}

// Stops LibRaw between its steps when the caller asks, and tells how far it is.
int OnRawProgress(void *User, LibRaw_progress Stage, int, int)
{
    TDecodeContext *context = static_cast<TDecodeContext *>(User);
    // The stages are single bits in the order LibRaw goes through them.
    int step = 0;
    for (unsigned bits = unsigned(Stage); bits > 1; bits >>= 1)
        ++step;
    context->Progress(std::min(1.0, step / 20.0));
    return context->StopRequested() ? 1 : 0;
}

// LibRaw is asked for the picture's size once at the open (after which it refuses to decode);
// the decode opens the buffer once more, at full or half size.
class TRawOpened final : public TOpenedPicture
{
public:
    TRawOpened(const uchar *Data, qint64 Size) : FData(Data), FSize(Size)
    {
        FFileBytes = Size;
        TRaw r;
        if (!Open(r, Data, Size, false, true)) {
            FInfo = RawInfoFailure(r);
            return;
        }
        const libraw_image_sizes_t &s = r.Raw->imgdata.sizes;
        FInfo.Size = QSize(s.iwidth, s.iheight); // after the turn the file asks for
        if (FInfo.Size.width() < 1 || FInfo.Size.height() < 1) {
            FInfo = InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it claims no picture")));
            return;
        }
        FInfo.MinimumFileBytes = qint64(s.raw_width) * s.raw_height / PixelsPerByteAtMost;
    }

protected:
    TDecodedPicture DecodeOpened(const TDecodeWish &Wish, TDecodeContext &Context) override
    {
        TRaw r;
        r.Raw->set_progress_handler(OnRawProgress, &Context);
        if (!Open(r, FData, FSize, ReductionLevels(FInfo.Size, Wish.MinSize, 1) == 1, false))
            return RawDecodeFailure(r, r.Code);
        r.Code = r.Raw->unpack();
        if (r.Code == LIBRAW_SUCCESS)
            r.Code = r.Raw->dcraw_process();
        if (r.Code == LIBRAW_CANCELLED_BY_CALLBACK || Context.StopRequested())
            return StoppedFailure();
        if (r.Code != LIBRAW_SUCCESS)
            return RawDecodeFailure(r, r.Code);
        if (r.DataError) // the decoders go on over a cut-off file and leave the rest black
            return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its sensor data ends early or is unreadable")));
        int code = LIBRAW_SUCCESS;
        libraw_processed_image_t *processed = r.Raw->dcraw_make_mem_image(&code);
        const std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> made(processed, LibRaw::dcraw_clear_mem);
        if (!processed || code != LIBRAW_SUCCESS)
            return RawDecodeFailure(r, code);
        if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 8 || (processed->colors != 3 && processed->colors != 1))
            return DecodeFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("of this layout")));
        const int width = processed->width, height = processed->height, colours = processed->colors;
        if (qint64(processed->data_size) < qint64(width) * height * colours)
            return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("it decodes to fewer pixels than it claims")));
        QImage out = AllocatePicture(Context, width, height, QImage::Format_RGB32);
        if (out.isNull())
            return NoMemoryFailure();
        for (int y = 0; y < height; ++y) {
            const uchar *in = processed->data + qint64(y) * width * colours;
            auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
            for (int x = 0; x < width; ++x, in += colours)
                row[x] = colours == 3 ? qRgb(in[0], in[1], in[2]) : qRgb(in[0], in[0], in[0]);
        }
        TDecodedPicture result;
        result.Image = std::move(out);
        return result;
    }

private:
    const uchar *FData;
    qint64 FSize;
};

} // namespace

std::unique_ptr<TOpenedPicture> OpenCameraRaw(const uchar *Data, qint64 Size)
{
    return std::make_unique<TRawOpened>(Data, Size);
}
