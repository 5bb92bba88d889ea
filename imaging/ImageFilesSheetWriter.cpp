/*
 * Writes each sheet of a job as its own PNG or JPEG file, named by SheetFileName with the sheet's
 * number. BeginPage opens an unnamed TOutputFile for the next sheet, and PageBand feeds rows to
 * the encoder over a checked device. EndPage finishes that file and adds it to FFiles; a sheet
 * marked as the same as the one before copies the previous file's bytes instead of being encoded.
 * Finish gives the collected files their names, or drops them when the job failed. FCurrent,
 * FDevice and the encoder belong to the sheet in progress, and they are reset together when it
 * ends or fails.
 */
#include "imaging/ImageFilesSheetWriter.h"

#include "imaging/CheckedWriteDevice.h"
#include "imaging/JpegSheetEncoder.h"
#include "imaging/OutputFile.h"
#include "imaging/PngSheetEncoder.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

TImageFilesSheetWriter::TImageFilesSheetWriter(const QString &FileName, TSheetFileType Type, int Quality)
    : TSheetFileWriter(FileName), FType(Type), FQuality(Quality)
{
}

TImageFilesSheetWriter::~TImageFilesSheetWriter() = default;

bool TImageFilesSheetWriter::Open(const TSheetJobInfo &Info)
{
    // Files left from an earlier job must not be placed by this one.
    FFiles.clear();
    if (!BeginJob(Info))
        return false;
    // A bad quality stops the job here, before any sheet file is opened.
    if (FType == TSheetFileType::Jpeg && (FQuality < 1 || FQuality > 100))
        return Fail(QStringLiteral("Invalid JPEG quality %1").arg(FQuality));
    // Every sheet's name is checked before the first is written, so a job that could never be
    // completed (a folder where the third sheet goes) is refused at once.
    for (int index = 2; index <= Info.SheetCount; ++index)
        if (!CheckTarget(SheetFileName(FFileName, index)))
            return false;
    return true;
}

bool TImageFilesSheetWriter::CopyPrevious(TOutputFile &File)
{
    // Only reached for a repeat, which BeginPage allows only when FFiles already holds a finished
    // file.
    const int from = FFiles.back()->Handle();
    const int to = File.Handle();
    struct stat st;
    if (::fstat(from, &st) != 0)
        return Fail(File.Error().isEmpty() ? SystemErrorText(errno) : File.Error());
    // The whole previous file is copied from offset 0, whatever that file's position is.
    const qint64 size = st.st_size;
    // The kernel copies the bytes itself where it can (no trip through our memory); where it
    // cannot, plain reads and writes do.
    loff_t in = 0, out = 0;
    while (in < size) {
        // copy_file_range moves in and out forward itself, so a short copy loops on for the rest.
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(size - in), 0);
        if (n > 0)
            continue;
        // These errno values mean the kernel cannot copy between these files, so the loop below
        // copies what is left; a return of 0 also falls through to it. Any other error fails the
        // sheet.
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(File.Target()), SystemErrorText(errno)));
        break;
    }
    // Copies in 4 MB chunks: 10 MB left over take reads of 4, 4 and 2 MB.
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    while (in < size) {
        const ssize_t n = ::pread(from, chunk.data(), size_t(qMin<qint64>(chunk.size(), size - in)), in);
        // A read of 0 before size is reached means the file got shorter; it is reported as EIO.
        if (n <= 0)
            return Fail(QStringLiteral("Cannot write \"%1\": %2")
                            .arg(NativePath(File.Target()), SystemErrorText(n < 0 ? errno : EIO)));
        ssize_t done = 0;
        // pwrite may write less than asked, so the rest of the chunk is written again at the moved
        // offset.
        while (done < n) {
            const ssize_t w = ::pwrite(to, chunk.constData() + done, size_t(n - done), out);
            if (w <= 0)
                return Fail(QStringLiteral("Cannot write \"%1\": %2")
                                .arg(NativePath(File.Target()), SystemErrorText(w < 0 ? errno : EIO)));
            done += w;
            out += w;
        }
        in += n;
    }
    return true;
}

bool TImageFilesSheetWriter::EncodeFailed(const QString &EncoderError)
{
    // The system's reason first: the encoder only knows that its output stopped.
    TOutputDevice &out = FCurrent->Device();
    // The checked device's error comes first, then the file device's, then the encoder's text.
    const QString reason = FDevice->Failed() ? FDevice->ErrorString() : out.Failed() ? out.errorString() : EncoderError;
    const QString target = FCurrent->Target();
    // Everything of the failed sheet is dropped, so its unnamed file never takes a name.
    FPng.reset();
    FJpeg.reset();
    FDevice.reset();
    FCurrent.reset();
    return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(target), reason));
}

bool TImageFilesSheetWriter::Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final)
{
    // An empty sheet writes no file and counts no page.
    if (Sheet.Empty())
        return true;
    return PageInOneBand(Sheet, SameAsPrevious, Final);
}

bool TImageFilesSheetWriter::BeginPage(const TSheetPage &Page)
{
    FPng.reset();
    FJpeg.reset();
    FDevice.reset();
    // FPages counts finished sheets, so the new file is named for sheet FPages + 1.
    FCurrent = std::make_unique<TOutputFile>(SheetFileName(FFileName, FPages + 1));
    if (!FCurrent->Open()) {
        const QString error = FCurrent->Error();
        FCurrent.reset();
        return Fail(error);
    }
    // A sheet marked as repeated with no file before it is encoded like any other.
    FRepeat = Page.SameAsPrevious && !FFiles.empty();
    if (FRepeat)
        return true;
    FDevice = std::make_unique<TCheckedWriteDevice>(&FCurrent->Device());
    FEncoderError.clear();
    bool begun;
    if (FType == TSheetFileType::Png) {
        FPng = std::make_unique<TPngSheetEncoder>();
        begun = FPng->Begin(*FDevice, Page.Width, Page.Height, !Page.Opaque, FInfo.Dpi, FInfo.Profile, &FEncoderError);
    } else {
        FJpeg = std::make_unique<TJpegSheetEncoder>();
        begun = FJpeg->Begin(*FDevice, Page.Width, Page.Height, FQuality, FInfo.Dpi, FInfo.Profile.Icc(),
                             &FEncoderError);
    }
    return begun || EncodeFailed(FEncoderError);
}

bool TImageFilesSheetWriter::PageBand(const QImage &Rows)
{
    if (!FCurrent)
        return Fail(QStringLiteral("No sheet file is open"));
    if (FRepeat)
        return true;
    // BeginPage leaves FCurrent set without a repeat only after it has created one of the two
    // encoders.
    const bool added = FPng ? FPng->AddRows(Rows) : FJpeg->AddRows(Rows);
    return added || EncodeFailed(FEncoderError);
}

bool TImageFilesSheetWriter::EndPage()
{
    if (!FCurrent)
        return Fail(QStringLiteral("No sheet file is open"));
    if (FRepeat) {
        // The half-copied file is dropped and is not counted.
        if (!CopyPrevious(*FCurrent)) {
            FCurrent.reset();
            return false;
        }
    } else {
        const bool finished = FPng ? FPng->Finish() : FJpeg->Finish();
        if (!finished || !FCurrent->Device().Flush())
            return EncodeFailed(FEncoderError);
        FPng.reset();
        FJpeg.reset();
        FDevice.reset();
    }
    // Moving the file leaves FCurrent empty, so a band after EndPage is refused until the next
    // BeginPage.
    FFiles.push_back(std::move(FCurrent));
    ++FPages;
    return true;
}

bool TImageFilesSheetWriter::PlaceAll()
{
    // Named beside their targets first, then renamed one after the other: a failure before the
    // renames replaces nothing.
    for (const auto &file : FFiles) {
        // Every Prepare runs before any Place, so a failure here leaves every existing target as
        // it was.
        if (!file->Prepare()) {
            const QString error = file->Error();
            FFiles.clear();
            return Fail(error);
        }
    }
    for (const auto &file : FFiles) {
        if (!file->Place()) {
            // A failed rename is reported, but the later files are still placed; each one placed
            // is listed in FWritten.
            Fail(file->Error());
            continue;
        }
        FWritten << file->Target();
    }
    FFiles.clear();
    return !FFailed;
}

bool TImageFilesSheetWriter::Finish(TJobEnd End)
{
    // A sheet still in progress is not complete: its file goes.
    FPng.reset();
    FJpeg.reset();
    FDevice.reset();
    FCurrent.reset();
    // After an earlier failure, or when the job ended failed, the finished files are dropped
    // without names.
    if (FFailed || End == TJobEnd::Failed) {
        FFiles.clear(); // nothing of a failed job takes a name
        return !FFailed;
    }
    // A cancel with no finished sheet goes on to PlaceAll with nothing to place and is not an
    // error.
    if (End == TJobEnd::Completed && FPages == 0)
        return Fail(QStringLiteral("No sheet to save"));
    // Completed: every sheet; cancelled: the sheets finished before the cancel.
    return PlaceAll();
}
