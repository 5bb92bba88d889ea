#include "imaging/PdfSheetWriter.h"

#include "imaging/CheckedWriteDevice.h"
#include "imaging/OutputFile.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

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
    FFile.reset(); // the temporary file goes, the target is untouched
    FSheetPage.Clear();
}

bool TPdfSheetWriter::Open(const TSheetJobInfo &Info)
{
    if (!BeginJob(Info))
        return false;
    FFile = std::make_unique<TOutputFile>(FFileName);
    if (!FFile->Open()) {
        const QString error = FFile->Error();
        FFile.reset();
        return Fail(error);
    }
    FDevice = std::make_unique<TCheckedWriteDevice>(&FFile->Device());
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
            return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), FDevice->ErrorString()));
    }
    const double pageWidth = points.cx * double(FInfo.Dpi) / 72.0;
    const double pageHeight = points.cy * double(FInfo.Dpi) / 72.0;
    FSheetPage.Draw(*FPainter, Sheet, SameAsPrevious, QRectF(0, 0, pageWidth, pageHeight));

    if (!WrittenCompletely())
        return false;
    ++FPages;
    return true;
}

bool TPdfSheetWriter::WrittenCompletely()
{
    // Qt's PDF engine does not look at the results of its writes: ask the devices whether
    // everything reached the disk; the reason is the system's (a full disk, a file size limit).
    TOutputDevice &file = FFile->Device();
    if (file.Flush() && !FDevice->Failed())
        return true;
    const QString reason = FDevice->Failed() ? FDevice->ErrorString() : file.errorString();
    return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
}

bool TPdfSheetWriter::Finish(TJobEnd End)
{
    if (End != TJobEnd::Completed || FFailed || !FWriter) {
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
    FSheetPage.Clear();
    if (!WrittenCompletely()) {
        Discard();
        return false;
    }
    FDevice.reset();
    if (!FFile->Commit()) {
        const QString error = FFile->Error();
        Discard();
        return Fail(error);
    }
    FFile.reset();
    FWritten << FFileName;
    return true;
}
