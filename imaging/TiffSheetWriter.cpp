#include "imaging/TiffSheetWriter.h"

#include "imaging/OutputFile.h"
#include "imaging/TiffLzw.h"

#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that LZW and zlib work on long runs, small enough that a strip is cheap to
// hold: about a megabyte of RGB per strip.
uint32_t RowsPerStripFor(int Width, int Channels)
{
    const qint64 rowBytes = qint64(Width) * Channels;
    const qint64 rows = rowBytes > 0 ? (qint64(1) << 20) / rowBytes : 1;
    return static_cast<uint32_t>(std::clamp<qint64>(rows, 1, 65535));
}

// libtiff reports through callbacks; keep the first error of a file for the user.
// The system's reason behind libtiff's first error (a full disk, a file size limit), if any.
thread_local int TiffLastErrno = 0;

int TiffErrorHandler(TIFF *, void *UserData, const char *Module, const char *Format, va_list Args)
{
    auto *error = static_cast<QString *>(UserData);
    if (error && error->isEmpty()) {
        TiffLastErrno = errno;
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, Format, Args);
        *error = QString::fromLocal8Bit(buffer);
        if (Module && *Module)
            *error = QString::fromLocal8Bit(Module) + QStringLiteral(": ") + *error;
    }
    return 1; // handled: nothing on standard error
}

int TiffWarningHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

thread_local QString TiffLastError;

} // namespace

TTiffSheetWriter::TTiffSheetWriter(const QString &FileName) : TSheetFileWriter(FileName) {}

TTiffSheetWriter::~TTiffSheetWriter()
{
    Discard();
}

void TTiffSheetWriter::Discard()
{
    if (FTiff) {
        TIFFClose(FTiff);
        FTiff = nullptr;
    }
    FFile.reset(); // the unnamed file goes; the target is untouched
}

QString TTiffSheetWriter::LastReason() const
{
    if (TiffLastErrno != 0)
        return SystemErrorText(TiffLastErrno);
    return TiffLastError.isEmpty() ? QStringLiteral("write error") : TiffLastError;
}

bool TTiffSheetWriter::Open(const TSheetJobInfo &Info)
{
    if (!BeginJob(Info))
        return false;
    FFile = std::make_unique<TOutputFile>(FFileName);
    if (!FFile->Open()) {
        const QString error = FFile->Error();
        FFile.reset();
        return Fail(error);
    }
    // Classic TIFF addresses 4 GB; a job whose uncompressed sheets could pass that gets BigTIFF.
    const double rawBytes = double(Info.SheetCount) * Info.SheetWidth * Info.SheetHeight * 4.0;
    const char *mode = rawBytes > 3.5e9 ? "w8" : "w";

    TiffLastError.clear();
    TiffLastErrno = 0;
    // libtiff closes the descriptor it is given; the output file keeps its own.
    const int fd = ::dup(FFile->Handle());
    if (fd < 0) {
        const QString reason = SystemErrorText(errno);
        Discard();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
    }
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, &TiffLastError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningHandler, nullptr);
    FTiff = TIFFFdOpenExt(fd, QFile::encodeName(FFileName).constData(), mode, options);
    TIFFOpenOptionsFree(options);
    if (!FTiff) {
        ::close(fd);
        const QString reason = LastReason();
        Discard();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
    }
    return true;
}

bool TTiffSheetWriter::WriteTags(int Width, int Height, bool Alpha, uint32_t RowsPerStrip)
{
    TIFF *t = FTiff;
    const uint16_t samples = Alpha ? 4 : 3;
    bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE)
              && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(Width))
              && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(Height))
              && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8))
              && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples)
              && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB))
              && TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
              && TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
              && TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL))
              && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip)
              && TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT))
              && TIFFSetField(t, TIFFTAG_XRESOLUTION, float(FInfo.Dpi))
              && TIFFSetField(t, TIFFTAG_YRESOLUTION, float(FInfo.Dpi))
              && TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH))
              && TIFFSetField(t, TIFFTAG_SOFTWARE, "OrvoPrint");
    // Page numbers are 16-bit; the total is left unknown (0) when it does not fit.
    const int total = FInfo.SheetCount >= FPages + 1 && FInfo.SheetCount <= 65535 ? FInfo.SheetCount : 0;
    ok = ok && TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(qMin(FPages, 65535)), uint16_t(total));
    // The sheet's colour space: the picture's profile; without one the numbers are sRGB.
    const QByteArray &icc = FInfo.Profile.Icc();
    if (ok && !icc.isEmpty())
        ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
    if (ok && Alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    return ok;
}

bool TTiffSheetWriter::WriteEncoded(const QImage &Image, bool Alpha, uint32_t RowsPerStrip)
{
    const int width = Image.width();
    const int height = Image.height();
    const int channels = Alpha ? 4 : 3;
    const size_t rowBytes = size_t(width) * size_t(channels);
    const uint32_t strips = (uint32_t(height) + RowsPerStrip - 1) / RowsPerStrip;
    FStripOffsets.assign(strips, 0);
    FStripSizes.assign(strips, 0);

    // Strips are packed, differenced and compressed on every core, a batch at a time, and
    // handed to libtiff in order as raw strips; a batch bounds the compressed data held.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const uint32_t batch = workers * 4;
    std::vector<std::vector<uint8_t>> compressed(batch);
    for (uint32_t first = 0; first < strips; first += batch) {
        const uint32_t last = std::min(strips, first + batch);
        std::atomic<uint32_t> next{first};
        auto work = [&] {
            std::vector<uint8_t> strip(rowBytes * RowsPerStrip);
            for (uint32_t s = next++; s < last; s = next++) {
                const int y0 = int(s * RowsPerStrip);
                const int rows = qMin<int>(int(RowsPerStrip), height - y0);
                uint8_t *out = strip.data();
                for (int y = y0; y < y0 + rows; ++y, out += rowBytes) {
                    const auto *in = reinterpret_cast<const QRgb *>(Image.constScanLine(y));
                    uint8_t *o = out;
                    for (int x = 0; x < width; ++x) {
                        const QRgb p = in[x];
                        *o++ = uint8_t(qRed(p));
                        *o++ = uint8_t(qGreen(p));
                        *o++ = uint8_t(qBlue(p));
                        if (Alpha)
                            *o++ = uint8_t(qAlpha(p));
                    }
                    TiffHorizontalDifference(out, rowBytes, channels);
                }
                TiffLzwEncode(strip.data(), rowBytes * size_t(rows), compressed[s - first]);
            }
        };
        std::vector<std::thread> helpers;
        for (unsigned w = 1; w < workers && first + w < last; ++w)
            helpers.emplace_back(work);
        work();
        for (std::thread &t : helpers)
            t.join();
        for (uint32_t s = first; s < last; ++s) {
            std::vector<uint8_t> &data = compressed[s - first];
            if (TIFFWriteRawStrip(FTiff, s, data.data(), tmsize_t(data.size())) < 0)
                return false;
        }
    }
    // Where the strips landed, read before the directory is written and freed.
    uint64_t *offsets = nullptr;
    uint64_t *sizes = nullptr;
    if (!TIFFGetField(FTiff, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(FTiff, TIFFTAG_STRIPBYTECOUNTS, &sizes)
        || !offsets || !sizes)
        return false;
    FStripOffsets.assign(offsets, offsets + strips);
    FStripSizes.assign(sizes, sizes + strips);
    return true;
}

bool TTiffSheetWriter::WriteRepeated()
{
    // The compressed strips of the sheet before are already in the file: copy them.
    const int fd = FFile->Handle();
    QByteArray buffer;
    for (size_t s = 0; s < FStripOffsets.size(); ++s) {
        buffer.resize(qsizetype(FStripSizes[s]));
        if (::pread(fd, buffer.data(), size_t(buffer.size()), off_t(FStripOffsets[s])) != buffer.size())
            return false;
        if (TIFFWriteRawStrip(FTiff, uint32_t(s), buffer.data(), buffer.size()) < 0)
            return false;
    }
    return true;
}

bool TTiffSheetWriter::Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final)
{
    Q_UNUSED(Final);
    if (!FTiff)
        return Fail(QStringLiteral("The TIFF file is not open"));
    if (Sheet.Empty())
        return true;

    TiffLastError.clear();
    TiffLastErrno = 0;
    const bool repeat = SameAsPrevious && FPages > 0 && FLastWidth == Sheet.Width() && FLastHeight == Sheet.Height()
                        && !FStripOffsets.empty();
    bool ok;
    if (repeat) {
        ok = WriteTags(FLastWidth, FLastHeight, FLastAlpha, FLastRowsPerStrip) && WriteRepeated();
    } else {
        const bool alpha = !Sheet.IsOpaque();
        const uint32_t rowsPerStrip = RowsPerStripFor(Sheet.Width(), alpha ? 4 : 3);
        ok = WriteTags(Sheet.Width(), Sheet.Height(), alpha, rowsPerStrip)
             && WriteEncoded(Sheet.Image(), alpha, rowsPerStrip);
        if (ok) {
            FLastWidth = Sheet.Width();
            FLastHeight = Sheet.Height();
            FLastAlpha = alpha;
            FLastRowsPerStrip = rowsPerStrip;
        }
    }
    ok = ok && TIFFWriteDirectory(FTiff);
    if (!ok)
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), LastReason()));
    ++FPages;
    return true;
}

bool TTiffSheetWriter::Finish(TJobEnd End)
{
    // Only a complete file is put in place; anything else leaves the target as it was.
    if (End != TJobEnd::Completed || FFailed || !FTiff || FPages == 0) {
        Discard();
        if (End == TJobEnd::Completed && !FFailed)
            return Fail(QStringLiteral("No sheet to save"));
        return !FFailed;
    }
    TiffLastError.clear();
    TiffLastErrno = 0;
    TIFFClose(FTiff); // flushes; errors surface through the handler
    FTiff = nullptr;
    if (!TiffLastError.isEmpty()) {
        const QString reason = LastReason();
        Discard();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
    }
    if (!FFile->Commit()) {
        const QString error = FFile->Error();
        Discard();
        return Fail(error);
    }
    FFile.reset();
    FWritten << FFileName;
    return true;
}
