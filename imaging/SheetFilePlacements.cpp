#include "imaging/SheetFilePlacements.h"

#include "imaging/OutputFile.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

// ---- one file for every sheet ----------------------------------------------------------------

TOneFileSheetWriter::TOneFileSheetWriter(const QString &FileName, std::unique_ptr<TSheetEncoder> Encoder)
    : TSheetFileWriter(FileName), FEncoder(std::move(Encoder))
{
}

TOneFileSheetWriter::~TOneFileSheetWriter()
{
    FEncoder->DropFile();
    FFile.reset(); // the temporary file goes, the target is untouched
}

bool TOneFileSheetWriter::EncodeFailed()
{
    return FailEncoding(FEncoder->Failure(), FFileName);
}

bool TOneFileSheetWriter::Open(const TSheetJobInfo &Info)
{
    if (!BeginJob(Info))
        return false;
    if (!FEncoder->CheckJob(Info))
        return EncodeFailed();
    FFile = OpenOutputFile();
    if (!FFile)
        return false;
    return FEncoder->BeginFile(*FFile, Info) || EncodeFailed();
}

bool TOneFileSheetWriter::BeginPage(const TSheetPage &Page)
{
    return FEncoder->BeginPage(Page) || EncodeFailed();
}

bool TOneFileSheetWriter::PageBand(const QImage &Rows)
{
    return FEncoder->PageBand(Rows) || EncodeFailed();
}

bool TOneFileSheetWriter::EndPage()
{
    if (!FEncoder->EndPage())
        return EncodeFailed();
    ++FPages;
    return true;
}

bool TOneFileSheetWriter::RepeatPage(bool Final)
{
    if (!FEncoder->RepeatPage(Final))
        return EncodeFailed();
    ++FPages;
    return true;
}

bool TOneFileSheetWriter::Finish(TJobEnd End)
{
    // Only a complete file is put in place; anything else leaves the target as it was.
    if (End != TJobEnd::Completed || FFailed || !FFile || FPages == 0) {
        FEncoder->DropFile();
        FFile.reset();
        if (End == TJobEnd::Completed && !FFailed)
            return Fail(TJobErrorKind::NoSheet);
        return !FFailed;
    }
    if (!FEncoder->EndFile()) {
        EncodeFailed();
        FEncoder->DropFile();
        FFile.reset();
        return false;
    }
    FEncoder->DropFile();
    return PlaceOutputFile(FFile);
}

// ---- one file per sheet ----------------------------------------------------------------------

TFilePerSheetWriter::TFilePerSheetWriter(const QString &FileName, std::unique_ptr<TSheetEncoder> Encoder)
    : TSheetFileWriter(FileName), FEncoder(std::move(Encoder))
{
}

TFilePerSheetWriter::~TFilePerSheetWriter()
{
    FEncoder->DropFile();
}

bool TFilePerSheetWriter::Open(const TSheetJobInfo &Info)
{
    FFiles.clear();
    if (!BeginJob(Info))
        return false;
    if (!FEncoder->CheckJob(Info))
        return FailEncoding(FEncoder->Failure(), FFileName);
    // Every sheet's name is checked before the first is written, so a job that could never be
    // completed (a folder where the third sheet goes) is refused at once.
    for (int index = 2; index <= Info.SheetCount; ++index)
        if (!CheckTarget(SheetFileName(FFileName, index)))
            return false;
    return true;
}

bool TFilePerSheetWriter::EncodeFailed()
{
    const QString target = FCurrent ? FCurrent->Target() : FFileName;
    FEncoder->DropFile();
    FCurrent.reset();
    return FailEncoding(FEncoder->Failure(), target);
}

bool TFilePerSheetWriter::OpenSheetFile()
{
    FEncoder->DropFile();
    FCurrent = std::make_unique<TOutputFile>(SheetFileName(FFileName, FPages + 1));
    if (FCurrent->Open())
        return true;
    const TJobError error = FCurrent->Error();
    FCurrent.reset();
    return Fail(error);
}

bool TFilePerSheetWriter::CopyPrevious(TOutputFile &File)
{
    const int from = FFiles.back()->Handle();
    const int to = File.Handle();
    struct stat st;
    if (::fstat(from, &st) != 0)
        return Fail(File.Error().Failed() ? File.Error() : TJobError::OfSystem(errno));
    const qint64 size = st.st_size;
    // The kernel copies the bytes itself where it can (no trip through our memory); where it
    // cannot, plain reads and writes do.
    loff_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(size - in), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return Fail(TJobError::Of(TJobErrorKind::CannotWrite, File.Target()).Because(TJobError::OfSystem(errno)));
        break;
    }
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    while (in < size) {
        const ssize_t n = ::pread(from, chunk.data(), size_t(qMin<qint64>(chunk.size(), size - in)), in);
        if (n <= 0)
            return Fail(TJobError::Of(TJobErrorKind::CannotWrite, File.Target())
                            .Because(TJobError::OfSystem(n < 0 ? errno : EIO)));
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(to, chunk.constData() + done, size_t(n - done), out);
            if (w <= 0)
                return Fail(TJobError::Of(TJobErrorKind::CannotWrite, File.Target())
                                .Because(TJobError::OfSystem(w < 0 ? errno : EIO)));
            done += w;
            out += w;
        }
        in += n;
    }
    return true;
}

bool TFilePerSheetWriter::BeginPage(const TSheetPage &Page)
{
    if (!OpenSheetFile())
        return false;
    return (FEncoder->BeginFile(*FCurrent, FInfo) && FEncoder->BeginPage(Page)) || EncodeFailed();
}

bool TFilePerSheetWriter::PageBand(const QImage &Rows)
{
    if (!FCurrent)
        return Fail(TJobErrorKind::SheetFileNotOpen);
    return FEncoder->PageBand(Rows) || EncodeFailed();
}

bool TFilePerSheetWriter::EndPage()
{
    if (!FCurrent)
        return Fail(TJobErrorKind::SheetFileNotOpen);
    if (!FEncoder->EndPage() || !FEncoder->EndFile())
        return EncodeFailed();
    FEncoder->DropFile();
    FFiles.push_back(std::move(FCurrent));
    ++FPages;
    return true;
}

bool TFilePerSheetWriter::RepeatPage(bool)
{
    if (FFiles.empty())
        return Fail(TJobErrorKind::NoSheet);
    if (!OpenSheetFile())
        return false;
    if (!CopyPrevious(*FCurrent)) {
        FCurrent.reset();
        return false;
    }
    FFiles.push_back(std::move(FCurrent));
    ++FPages;
    return true;
}

bool TFilePerSheetWriter::PlaceAll()
{
    // Named beside their targets first, then renamed one after the other: a failure before the
    // renames replaces nothing.
    for (const auto &file : FFiles) {
        if (!file->Prepare()) {
            const TJobError error = file->Error();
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

bool TFilePerSheetWriter::Finish(TJobEnd End)
{
    // A sheet still in progress is not complete: its file goes.
    FEncoder->DropFile();
    FCurrent.reset();
    if (FFailed || End == TJobEnd::Failed) {
        FFiles.clear(); // nothing of a failed job takes a name
        return !FFailed;
    }
    if (End == TJobEnd::Completed && FPages == 0)
        return Fail(TJobErrorKind::NoSheet);
    // Completed: every sheet; cancelled: the sheets finished before the cancel.
    return PlaceAll();
}
