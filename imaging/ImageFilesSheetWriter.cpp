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
    FFiles.clear();
    if (!BeginJob(Info))
        return false;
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
    const int from = FFiles.back()->Handle();
    const int to = File.Handle();
    struct stat st;
    if (::fstat(from, &st) != 0)
        return Fail(File.Error().isEmpty() ? SystemErrorText(errno) : File.Error());
    const qint64 size = st.st_size;
    // The kernel copies the bytes itself where it can (no trip through our memory); where it
    // cannot, plain reads and writes do.
    loff_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(size - in), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(File.Target()), SystemErrorText(errno)));
        break;
    }
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    while (in < size) {
        const ssize_t n = ::pread(from, chunk.data(), size_t(qMin<qint64>(chunk.size(), size - in)), in);
        if (n <= 0)
            return Fail(QStringLiteral("Cannot write \"%1\": %2")
                            .arg(NativePath(File.Target()), SystemErrorText(n < 0 ? errno : EIO)));
        ssize_t done = 0;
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

bool TImageFilesSheetWriter::Encode(const TBitmap32 &Sheet, TOutputFile &File)
{
    const QImage image = OpaqueSheetImage(Sheet);
    TOutputDevice &out = File.Device();
    TCheckedWriteDevice device(&out);
    QString error;
    const bool written = FType == TSheetFileType::Png
                             ? EncodePngSheet(device, image, FInfo.Dpi, FInfo.Profile, &error)
                             : EncodeJpegSheet(device, image, FQuality, FInfo.Dpi, FInfo.Profile.Icc(), &error);
    const bool flushed = written && out.Flush();
    if (written && flushed)
        return true;
    // The system's reason first: the encoder only knows that its output stopped.
    const QString reason = device.Failed() ? device.ErrorString() : out.Failed() ? out.errorString() : error;
    return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(File.Target()), reason));
}

bool TImageFilesSheetWriter::Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final)
{
    Q_UNUSED(Final);
    if (Sheet.Empty())
        return true;
    auto file = std::make_unique<TOutputFile>(SheetFileName(FFileName, FPages + 1));
    if (!file->Open())
        return Fail(file->Error());
    const bool ok = SameAsPrevious && !FFiles.empty() ? CopyPrevious(*file) : Encode(Sheet, *file);
    if (!ok)
        return false;
    FFiles.push_back(std::move(file));
    ++FPages;
    return true;
}

bool TImageFilesSheetWriter::PlaceAll()
{
    // Named beside their targets first, then renamed one after the other: a failure before the
    // renames replaces nothing.
    for (const auto &file : FFiles) {
        if (!file->Prepare()) {
            const QString error = file->Error();
            FFiles.clear();
            return Fail(error);
        }
    }
    for (const auto &file : FFiles) {
        if (!file->Place()) {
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
    if (FFailed || End == TJobEnd::Failed) {
        FFiles.clear(); // nothing of a failed job takes a name
        return !FFailed;
    }
    if (End == TJobEnd::Completed && FPages == 0)
        return Fail(QStringLiteral("No sheet to save"));
    // Completed: every sheet; cancelled: the sheets finished before the cancel.
    return PlaceAll();
}
