#include "imaging/ImageFilesSheetWriter.h"

#include "imaging/CheckedWriteDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <unistd.h>

namespace {

constexpr double InchesPerMetre = 1.0 / 0.0254;

} // namespace

TImageFilesSheetWriter::TImageFilesSheetWriter(const QString &FileName, TSheetFileType Type, int Quality)
    : TSheetFileWriter(FileName), FType(Type), FQuality(Quality)
{
}

bool TImageFilesSheetWriter::Open(const TSheetJobInfo &Info)
{
    if (!BeginJob(Info))
        return false;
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
