#include "imaging/SheetWriters.h"

#include "imaging/CheckedWriteDevice.h"
#include "imaging/TiffLzw.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double InchesPerMetre = 1.0 / 0.0254;

QString NativePath(const QString &FileName)
{
    return QDir::toNativeSeparators(FileName);
}

// Large enough that LZW and zlib work on long runs, small enough that a strip is cheap to
// hold: about a megabyte of RGB per strip.
uint32_t RowsPerStripFor(int Width, int Channels)
{
    const qint64 rowBytes = qint64(Width) * Channels;
    const qint64 rows = rowBytes > 0 ? (qint64(1) << 20) / rowBytes : 1;
    return static_cast<uint32_t>(std::clamp<qint64>(rows, 1, 65535));
}

} // namespace

QString SheetFileName(const QString &FileName, int Index)
{
    if (Index <= 1)
        return FileName;
    const QFileInfo info(FileName);
    QString name = info.fileName();
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        extension = name.mid(dot);
        name.truncate(dot);
    }
    name += QLatin1Char('_') + QString::number(Index) + extension;
    // Keep the folder exactly as given (a bare name stays bare).
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? FileName.left(slash + 1) + name : name;
}

TSize SheetPageSizeInPoints(int WidthPx, int HeightPx, int Dpi)
{
    if (Dpi <= 0)
        return {};
    return {RoundHalfEven(double(WidthPx) / Dpi * 72.0), RoundHalfEven(double(HeightPx) / Dpi * 72.0)};
}

QImage OpaqueSheetImage(const TBitmap32 &Sheet)
{
    const QImage &image = Sheet.Image();
    if (image.isNull() || !Sheet.IsOpaque())
        return image;
    // ARGB32 with every alpha 255 is bit for bit RGB32. The wrapper does not own the buffer;
    // the caller keeps Sheet alive while it uses the result. It is built over a writable
    // pointer only so that setting its resolution does not copy the pixels; nobody writes.
    return QImage(const_cast<uchar *>(image.constBits()), image.width(), image.height(),
                  image.bytesPerLine(), QImage::Format_RGB32);
}

bool SheetFileTypeFromName(const QString &FileName, TSheetFileType *Type)
{
    const QString suffix = QFileInfo(FileName).suffix().toLower();
    TSheetFileType type;
    if (suffix == QLatin1String("pdf"))
        type = TSheetFileType::Pdf;
    else if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        type = TSheetFileType::Tiff;
    else if (suffix == QLatin1String("png"))
        type = TSheetFileType::Png;
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        type = TSheetFileType::Jpeg;
    else
        return false;
    if (Type)
        *Type = type;
    return true;
}

std::unique_ptr<TSheetFileWriter> CreateSheetFileWriter(TSheetFileType Type, const QString &FileName, int Quality)
{
    switch (Type) {
    case TSheetFileType::Pdf:
        return std::make_unique<TPdfSheetWriter>(FileName);
    case TSheetFileType::Tiff:
        return std::make_unique<TTiffSheetWriter>(FileName);
    case TSheetFileType::Png:
    case TSheetFileType::Jpeg:
        return std::make_unique<TImageFilesSheetWriter>(FileName, Type, Quality);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

bool TSheetFileWriter::CheckTarget(const QString &FileName)
{
    if (FileName.isEmpty())
        return Fail(QStringLiteral("No file name given"));
    const QFileInfo info(FileName);
    if (info.isDir())
        return Fail(QStringLiteral("Cannot write \"%1\": it is a folder").arg(NativePath(FileName)));
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return Fail(QStringLiteral("Cannot write \"%1\": the folder does not exist").arg(NativePath(FileName)));
    return true;
}

bool TSheetFileWriter::Fail(const QString &Message)
{
    FError = Message;
    FFailed = true;
    return false;
}

// ---------------------------------------------------------------------------------------------

TPdfSheetWriter::TPdfSheetWriter(const QString &FileName) : TSheetFileWriter(FileName) {}

TPdfSheetWriter::~TPdfSheetWriter()
{
    Discard();
}

void TPdfSheetWriter::Discard()
{
    if (FPainter && FPainter->isActive())
        FPainter->end();
    FPainter.reset();
    FWriter.reset();
    FDevice.reset();
    if (FFile)
        FFile->cancelWriting(); // the temporary file goes, the target is untouched
    FFile.reset();
    FBands.clear();
    FBandsBits = nullptr;
}

bool TPdfSheetWriter::Open(const TSheetJobInfo &Info)
{
    FInfo = Info;
    FPages = 0;
    FWritten.clear();
    if (!CheckTarget(FFileName))
        return false;
    if (Info.Dpi <= 0)
        return Fail(QStringLiteral("Invalid resolution %1").arg(Info.Dpi));
    FFile = std::make_unique<QSaveFile>(FFileName);
    FFile->setDirectWriteFallback(false);
    if (!FFile->open(QIODevice::WriteOnly)) {
        const QString reason = FFile->errorString();
        FFile.reset();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
    }
    FDevice = std::make_unique<TCheckedWriteDevice>(FFile.get());
    FWriter = std::make_unique<QPdfWriter>(FDevice.get());
    FWriter->setResolution(Info.Dpi);
    FWriter->setCreator(QStringLiteral("OrvoPrint"));
    return true;
}

bool TPdfSheetWriter::Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final)
{
    Q_UNUSED(Final);
    if (!FWriter)
        return Fail(QStringLiteral("The PDF document is not open"));
    if (Sheet.Empty())
        return true;

    const TSize points = SheetPageSizeInPoints(Sheet.Width(), Sheet.Height(), FInfo.Dpi);
    if (points.cx < 1 || points.cy < 1)
        return Fail(QStringLiteral("The sheet is too small for a PDF page"));
    // Exactly the sheet's size, no margins: the image covers the whole page.
    const QPageLayout layout(QPageSize(QSize(points.cx, points.cy), QPageSize::Point, QString(),
                                       QPageSize::ExactMatch),
                             QPageLayout::Portrait, QMarginsF());
    if (!FPainter) {
        FWriter->setPageLayout(layout);
        FPainter = std::make_unique<QPainter>();
        if (!FPainter->begin(FWriter.get()))
            return Fail(QStringLiteral("Cannot write \"%1\"").arg(NativePath(FFileName)));
    } else {
        FWriter->setPageLayout(layout);
        if (!FWriter->newPage())
            return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), FFile->errorString()));
    }
    // Without this hint Qt stores pictures as JPEG: print sheets must stay exact.
    FPainter->setRenderHint(QPainter::LosslessImageRendering, true);

    // The sheet goes in as horizontal bands, each its own image object: Qt's PDF engine copies
    // every image it stores into an RGB buffer and an alpha buffer first, which for a whole
    // 600 dpi sheet would more than double the memory of the run. Band edges fall on whole
    // sheet rows, so the page shows exactly the sheet's pixels.
    // A repeated sheet is drawn from the same QImages as before, so the document references
    // the image objects already stored. Only when the buffer is the one those images wrap: a
    // sheet built anew gets its own bands (and objects), never a pointer into freed memory.
    const QImage &image = Sheet.Image();
    const bool reuse = SameAsPrevious && !FBands.empty() && FBandsBits == image.constBits()
                       && FBandsSize == image.size();
    if (!reuse) {
        FBands.clear();
        const QImage::Format format = Sheet.IsOpaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32;
        const int rows = int(std::clamp<qint64>((qint64(4) << 20) / (qint64(image.width()) * 3), 1, image.height()));
        for (int y = 0; y < image.height(); y += rows) {
            const int h = qMin(rows, image.height() - y);
            // Wrappers over the sheet's rows, no copy; nothing writes through them.
            FBands.emplace_back(const_cast<uchar *>(image.constScanLine(y)), image.width(), h, image.bytesPerLine(),
                                format);
        }
        FBandsBits = image.constBits();
        FBandsSize = image.size();
    }
    const double pageWidth = points.cx * double(FInfo.Dpi) / 72.0;
    const double scaleY = points.cy * double(FInfo.Dpi) / 72.0 / image.height();
    int y = 0;
    for (const QImage &band : FBands) {
        FPainter->drawImage(QRectF(0, y * scaleY, pageWidth, band.height() * scaleY), band);
        y += band.height();
    }

    if (!WrittenCompletely())
        return false;
    ++FPages;
    return true;
}

bool TPdfSheetWriter::WrittenCompletely()
{
    // Qt's PDF engine does not look at the results of its writes, and the save file misses a
    // write that stopped short (a full disk, a file size limit). So compare what is on disk
    // with what was handed over.
    const bool flushed = FFile->flush();
    if (flushed && !FDevice->Failed() && FFile->error() == QFileDevice::NoError && FFile->size() == FFile->pos())
        return true;
    const QString reason = FFile->error() != QFileDevice::NoError
                               ? FFile->errorString()
                               : QStringLiteral("the disk is full or the file could not be written completely");
    return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
}

bool TPdfSheetWriter::Finish(bool Stopped)
{
    if (Stopped || FFailed || !FWriter) {
        Discard();
        return !FFailed;
    }
    if (FPages == 0) {
        Discard();
        return Fail(QStringLiteral("No sheet to save"));
    }
    if (FPainter && !FPainter->end()) {
        Discard();
        return Fail(QStringLiteral("Cannot write \"%1\"").arg(NativePath(FFileName)));
    }
    FPainter.reset();
    FWriter.reset();
    FBands.clear();
    FBandsBits = nullptr;
    if (!WrittenCompletely()) {
        Discard();
        return false;
    }
    if (!FFile->commit()) {
        const QString reason = FFile->errorString();
        FFile.reset();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
    }
    FFile.reset();
    FWritten << FFileName;
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// libtiff reports through callbacks; keep the first error of a file for the user.
int TiffErrorHandler(TIFF *, void *UserData, const char *Module, const char *Format, va_list Args)
{
    auto *error = static_cast<QString *>(UserData);
    if (error && error->isEmpty()) {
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
    if (!FTempName.isEmpty()) {
        QFile::remove(FTempName);
        FTempName.clear();
    }
}

bool TTiffSheetWriter::Open(const TSheetJobInfo &Info)
{
    FInfo = Info;
    FPages = 0;
    FWritten.clear();
    if (!CheckTarget(FFileName))
        return false;
    if (Info.Dpi <= 0)
        return Fail(QStringLiteral("Invalid resolution %1").arg(Info.Dpi));

    // Reserve a unique name beside the target; libtiff then writes that file.
    {
        QTemporaryFile reserve(FFileName + QStringLiteral(".XXXXXX.part"));
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reserve.errorString()));
        FTempName = reserve.fileName();
    }
    // Classic TIFF addresses 4 GB; a job whose uncompressed sheets could pass that gets BigTIFF.
    const double rawBytes = double(Info.SheetCount) * Info.SheetWidth * Info.SheetHeight * 4.0;
    const char *mode = rawBytes > 3.5e9 ? "w8" : "w";

    TiffLastError.clear();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, &TiffLastError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningHandler, nullptr);
    FTiff = TIFFOpenExt(QFile::encodeName(FTempName).constData(), mode, options);
    TIFFOpenOptionsFree(options);
    if (!FTiff) {
        Discard();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), TiffLastError));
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
    QFile source(FTempName);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray buffer;
    for (size_t s = 0; s < FStripOffsets.size(); ++s) {
        buffer.resize(qsizetype(FStripSizes[s]));
        if (!source.seek(qint64(FStripOffsets[s])) || source.read(buffer.data(), buffer.size()) != buffer.size())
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
    if (!ok) {
        const QString reason = TiffLastError.isEmpty() ? QStringLiteral("write error") : TiffLastError;
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
    }
    ++FPages;
    return true;
}

bool TTiffSheetWriter::Finish(bool Stopped)
{
    // A failed file is never put in place; a cancelled one keeps the pages written so far.
    if (FFailed || !FTiff || FPages == 0) {
        Discard();
        if (!FFailed && !Stopped)
            return Fail(QStringLiteral("No sheet to save"));
        return !FFailed;
    }
    TiffLastError.clear();
    TIFFClose(FTiff); // flushes; errors surface through the handler
    FTiff = nullptr;
    if (!TiffLastError.isEmpty()) {
        Discard();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), TiffLastError));
    }
    // The temporary file was made private; the saved file gets the mode of the file it
    // replaces, or the usual mode for a new file.
    const QFileInfo existing(FFileName);
    if (existing.exists()) {
        QFile::setPermissions(FTempName, existing.permissions());
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(QFile::encodeName(FTempName).constData(), 0666 & ~mask);
    }
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(FTempName).toStdString(), QFile::encodeName(FFileName).toStdString(),
                            error);
    if (error) {
        Discard();
        return Fail(QStringLiteral("Cannot write \"%1\": %2")
                        .arg(NativePath(FFileName), QString::fromLocal8Bit(error.message().c_str())));
    }
    FTempName.clear();
    FWritten << FFileName;
    return true;
}

// ---------------------------------------------------------------------------------------------

TImageFilesSheetWriter::TImageFilesSheetWriter(const QString &FileName, TSheetFileType Type, int Quality)
    : TSheetFileWriter(FileName), FType(Type), FQuality(Quality)
{
}

bool TImageFilesSheetWriter::Open(const TSheetJobInfo &Info)
{
    FInfo = Info;
    FPages = 0;
    FWritten.clear();
    if (!CheckTarget(FFileName))
        return false;
    if (Info.Dpi <= 0)
        return Fail(QStringLiteral("Invalid resolution %1").arg(Info.Dpi));
    if (FType == TSheetFileType::Jpeg && (FQuality < 1 || FQuality > 100))
        return Fail(QStringLiteral("Invalid JPEG quality %1").arg(FQuality));
    return true;
}

bool TImageFilesSheetWriter::CopyPrevious(const QString &Target)
{
    QFile source(FWritten.last());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(Target);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // The kernel copies the bytes itself where it can (no trip through our memory); a file
    // system that cannot falls back to plain reads and writes.
    const qint64 size = source.size();
    qint64 copied = 0;
    while (copied < size) {
        const ssize_t n = copy_file_range(source.handle(), nullptr, out.handle(), nullptr, size_t(size - copied), 0);
        if (n <= 0)
            break;
        copied += n;
    }
    if (copied > 0 && copied < size)
        return false;
    if (copied == 0) {
        QByteArray chunk;
        while (!source.atEnd()) {
            chunk = source.read(4 << 20);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size())
                return false;
        }
    }
    return out.commit();
}

bool TImageFilesSheetWriter::Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final)
{
    Q_UNUSED(Final);
    if (Sheet.Empty())
        return true;
    const int index = FPages + 1;
    const QString target = SheetFileName(FFileName, index);
    if (QFileInfo(target).isDir())
        return Fail(QStringLiteral("Cannot write \"%1\": it is a folder").arg(NativePath(target)));

    if (SameAsPrevious && !FWritten.isEmpty() && CopyPrevious(target)) {
        FWritten << target;
        ++FPages;
        return true;
    }

    QImage image = OpaqueSheetImage(Sheet);
    const int dpm = RoundHalfEven(FInfo.Dpi * InchesPerMetre);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);

    QSaveFile out(target);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(target), out.errorString()));
    TCheckedWriteDevice device(&out, true);
    QImageWriter writer(&device, FType == TSheetFileType::Png ? QByteArrayLiteral("png") : QByteArrayLiteral("jpeg"));
    if (FType == TSheetFileType::Jpeg) {
        writer.setQuality(FQuality);
    } else {
        // zlib level 1: on a sheet it takes half the time of the default level for a file a few
        // per cent larger. Qt maps its 0-100 scale onto the levels as n × 9 / 91, so 11 is level 1.
        writer.setCompression(11);
    }
    if (!writer.write(image) || device.Failed()) {
        const QString reason = out.error() != QFileDevice::NoError ? out.errorString()
                               : device.Failed()                   ? QStringLiteral("the disk refused the data")
                                                                   : writer.errorString();
        out.cancelWriting();
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(target), reason));
    }
    if (!out.commit())
        return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(target), out.errorString()));
    FWritten << target;
    ++FPages;
    return true;
}

bool TImageFilesSheetWriter::Finish(bool Stopped)
{
    if (!Stopped && !FFailed && FPages == 0)
        return Fail(QStringLiteral("No sheet to save"));
    return !FFailed;
}
