#include "imaging/JpegSheetEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Everything one compression touches. libjpeg reports errors by calling error_exit, which
// jumps back into Compress; so Compress and the callbacks hold nothing with a destructor, and
// all memory they use is owned by the caller.
struct TJpegRun
{
    jpeg_compress_struct Cinfo;
    jpeg_error_mgr Errors;
    jpeg_destination_mgr Destination;
    std::jmp_buf Jump;
    QIODevice *Device;
    JOCTET *Buffer;
    size_t BufferSize;
    bool DeviceFailed;
    char Message[JMSG_LENGTH_MAX];

    int Width;
    int Height;
    int Quality;
    int Dpi;
    const JOCTET *Icc;
    unsigned IccSize;
    bool Created; // the compression object exists and must be destroyed
};

TJpegRun *RunOf(j_common_ptr Cinfo)
{
    return static_cast<TJpegRun *>(Cinfo->client_data);
}

void ErrorExit(j_common_ptr Cinfo)
{
    TJpegRun *run = RunOf(Cinfo);
    (*Cinfo->err->format_message)(Cinfo, run->Message);
    std::longjmp(run->Jump, 1);
}

void OutputMessage(j_common_ptr)
{
    // Warnings have no one to go to: the save either succeeds or fails with error_exit.
}

void InitDestination(j_compress_ptr Cinfo)
{
    TJpegRun *run = RunOf(reinterpret_cast<j_common_ptr>(Cinfo));
    run->Destination.next_output_byte = run->Buffer;
    run->Destination.free_in_buffer = run->BufferSize;
}

bool WriteOut(TJpegRun *Run, size_t Size)
{
    const char *data = reinterpret_cast<const char *>(Run->Buffer);
    return Size == 0 || Run->Device->write(data, qint64(Size)) == qint64(Size);
}

boolean EmptyOutputBuffer(j_compress_ptr Cinfo)
{
    TJpegRun *run = RunOf(reinterpret_cast<j_common_ptr>(Cinfo));
    if (!WriteOut(run, run->BufferSize)) {
        run->DeviceFailed = true;
        ERREXIT(Cinfo, JERR_FILE_WRITE);
    }
    run->Destination.next_output_byte = run->Buffer;
    run->Destination.free_in_buffer = run->BufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr Cinfo)
{
    TJpegRun *run = RunOf(reinterpret_cast<j_common_ptr>(Cinfo));
    if (!WriteOut(run, run->BufferSize - run->Destination.free_in_buffer)) {
        run->DeviceFailed = true;
        ERREXIT(Cinfo, JERR_FILE_WRITE);
    }
}

// The steps of one compression, each true when it ran to its end. On an error libjpeg jumps
// back to the step's setjmp, and the object is destroyed there; so these functions hold nothing
// with a destructor.
bool Start(TJpegRun *Run)
{
    jpeg_compress_struct *cinfo = &Run->Cinfo;
    cinfo->err = jpeg_std_error(&Run->Errors);
    Run->Errors.error_exit = ErrorExit;
    Run->Errors.output_message = OutputMessage;
    if (setjmp(Run->Jump)) {
        jpeg_destroy_compress(cinfo);
        Run->Created = false;
        return false;
    }
    jpeg_create_compress(cinfo);
    Run->Created = true;
    cinfo->client_data = Run;
    Run->Destination.init_destination = InitDestination;
    Run->Destination.empty_output_buffer = EmptyOutputBuffer;
    Run->Destination.term_destination = TermDestination;
    cinfo->dest = &Run->Destination;

    cinfo->image_width = JDIMENSION(Run->Width);
    cinfo->image_height = JDIMENSION(Run->Height);
    // ARGB32 pixels lie in memory as B, G, R, A on a little-endian machine: libjpeg reads them
    // in place and skips the fourth byte.
    cinfo->input_components = 4;
    cinfo->in_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_set_defaults(cinfo); // YCbCr with 4:2:0 chroma, Huffman tables of the standard
    jpeg_set_quality(cinfo, Run->Quality, TRUE);
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1; // dots per inch
    cinfo->X_density = UINT16(std::clamp(Run->Dpi, 1, 65535));
    cinfo->Y_density = cinfo->X_density;

    jpeg_start_compress(cinfo, TRUE);
    if (Run->IccSize > 0)
        jpeg_write_icc_profile(cinfo, Run->Icc, Run->IccSize);
    return true;
}

// Rows [0, Count) of the band at Bits, Stride bytes apart.
bool WriteRows(TJpegRun *Run, const uchar *Bits, qsizetype Stride, int Count)
{
    jpeg_compress_struct *cinfo = &Run->Cinfo;
    if (setjmp(Run->Jump)) {
        jpeg_destroy_compress(cinfo);
        Run->Created = false;
        return false;
    }
    constexpr int Batch = 16;
    JSAMPROW rows[Batch];
    for (int first = 0; first < Count; first += Batch) {
        const int count = std::min(Batch, Count - first);
        for (int i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(Bits + (first + i) * Stride);
        jpeg_write_scanlines(cinfo, rows, JDIMENSION(count));
    }
    return true;
}

bool End(TJpegRun *Run)
{
    jpeg_compress_struct *cinfo = &Run->Cinfo;
    if (setjmp(Run->Jump)) {
        jpeg_destroy_compress(cinfo);
        Run->Created = false;
        return false;
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    Run->Created = false;
    return true;
}

} // namespace

struct TJpegSheetEncoder::TState
{
    std::vector<JOCTET> Buffer;
    QByteArray Icc;
    TJobError *Error = nullptr;
    int RowsIn = 0;
    TJpegRun Run{};
};

TJpegSheetEncoder::TJpegSheetEncoder() = default;

TJpegSheetEncoder::~TJpegSheetEncoder()
{
    if (FState && FState->Run.Created)
        jpeg_destroy_compress(&FState->Run.Cinfo);
}

bool TJpegSheetEncoder::Failed()
{
    if (FState->Run.Created)
        jpeg_destroy_compress(&FState->Run.Cinfo);
    FState->Run.Created = false;
    // libjpeg's own words for what stopped it.
    if (!FState->Run.DeviceFailed && FState->Run.Message[0] != '\0')
        *FState->Error = TJobError::OfWords(QString::fromLocal8Bit(FState->Run.Message));
    return false;
}

bool TJpegSheetEncoder::Begin(QIODevice &Device, int Width, int Height, int Quality, int Dpi, const QByteArray &Icc,
                              TJobError *Error)
{
    if (Width <= 0 || Height <= 0) {
        *Error = TJobError::Of(TJobErrorKind::NoPixels);
        return false;
    }
    if (Width > JPEG_MAX_DIMENSION || Height > JPEG_MAX_DIMENSION) {
        *Error = TJobError::Of(TJobErrorKind::JpegTooLarge);
        Error->Number = JPEG_MAX_DIMENSION;
        return false;
    }
    FState = std::make_unique<TState>();
    FState->Buffer.resize(256 * 1024);
    FState->Icc = Icc;
    FState->Error = Error;
    TJpegRun &run = FState->Run;
    run.Device = &Device;
    run.Buffer = FState->Buffer.data();
    run.BufferSize = FState->Buffer.size();
    run.Width = Width;
    run.Height = Height;
    run.Quality = std::clamp(Quality, 1, 100);
    run.Dpi = Dpi;
    run.Icc = reinterpret_cast<const JOCTET *>(FState->Icc.constData());
    run.IccSize = unsigned(FState->Icc.size());
    return Start(&run) || Failed();
}

bool TJpegSheetEncoder::AddRows(const QImage &Rows)
{
    if (!FState || !FState->Run.Created)
        return false;
    const QImage rows = Rows.format() == QImage::Format_RGB32 || Rows.format() == QImage::Format_ARGB32
                            ? Rows
                            : Rows.convertToFormat(QImage::Format_RGB32);
    if (rows.width() != FState->Run.Width || FState->RowsIn + rows.height() > FState->Run.Height) {
        *FState->Error = TJobError::Of(TJobErrorKind::BandOutside);
        return false;
    }
    if (!WriteRows(&FState->Run, rows.constBits(), rows.bytesPerLine(), rows.height()))
        return Failed();
    FState->RowsIn += rows.height();
    return true;
}

bool TJpegSheetEncoder::Finish()
{
    if (!FState || !FState->Run.Created)
        return false;
    if (FState->RowsIn != FState->Run.Height) {
        *FState->Error = TJobError::Of(TJobErrorKind::RowsMissing);
        return false;
    }
    return End(&FState->Run) || Failed();
}

bool EncodeJpegSheet(QIODevice &Device, const QImage &Image, int Quality, int Dpi, const QByteArray &Icc,
                     QString *Error)
{
    if (Image.isNull() || Image.width() <= 0 || Image.height() <= 0) {
        *Error = QStringLiteral("The sheet has no pixels");
        return false;
    }
    TJpegSheetEncoder encoder;
    TJobError error;
    const bool ok = encoder.Begin(Device, Image.width(), Image.height(), Quality, Dpi, Icc, &error)
                    && encoder.AddRows(Image) && encoder.Finish();
    *Error = JobErrorInEnglish(error);
    return ok;
}
