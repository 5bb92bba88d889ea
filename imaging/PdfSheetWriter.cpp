#include "imaging/PdfSheetWriter.h"

#include "imaging/CheckedWriteDevice.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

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
    FSheetPage.Clear();
}

bool TPdfSheetWriter::Open(const TSheetJobInfo &Info)
{
    if (!BeginJob(Info))
        return false;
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
    FSheetPage.Clear();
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
