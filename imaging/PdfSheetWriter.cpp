/*
 * Saves a job as one PDF, built in a temporary output file that replaces the target only when
 * Finish succeeds. Calls go Open, then for each sheet either Page, which passes the whole sheet to
 * PageInOneBand, or BeginPage, PageBand and EndPage, and finally Finish. Each band and page is
 * flushed and checked, so a write failure is recorded with the system's reason when it happens.
 * Fail records a text and sets FFailed, which Finish reads. A repeated sheet writes no pixels and
 * uses the previous page's image object.
 */
#include "imaging/PdfSheetWriter.h"

#include "imaging/CheckedWriteDevice.h"
#include "imaging/OutputFile.h"
#include "imaging/PdfDocument.h"

TPdfSheetWriter::TPdfSheetWriter(const QString &FileName) : TSheetFileWriter(FileName) {}

TPdfSheetWriter::~TPdfSheetWriter()
{
    // An unfinished writer removes its temporary file and leaves the target as it was.
    Discard();
}

void TPdfSheetWriter::Discard()
{
    // The document writes through the device and the device wraps the file's device, so they go in
    // this order.
    FDocument.reset();
    FDevice.reset();
    FFile.reset(); // the temporary file goes, the target is untouched
}

bool TPdfSheetWriter::Open(const TSheetJobInfo &Info)
{
    if (!BeginJob(Info))
        return false;
    FFile = OpenOutputFile();
    if (!FFile)
        return false;
    FDevice = std::make_unique<TCheckedWriteDevice>(&FFile->Device());
    FDocument = std::make_unique<TPdfDocument>(*FDevice);
    if (Info.ProfileIsOutput)
        FDocument->SetOutputIntent(Info.Profile.Icc(), Info.Profile.Description());
    return FDocument->Begin(QStringLiteral("OrvoPrint")) ? true : FailWrite();
}

bool TPdfSheetWriter::Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final)
{
    // An empty sheet adds no page; if every sheet is empty, Finish reports there is nothing to
    // save.
    if (Sheet.Empty())
        return true;
    return PageInOneBand(Sheet, SameAsPrevious, Final);
}

bool TPdfSheetWriter::BeginPage(const TSheetPage &Page)
{
    if (!FDocument)
        return Fail(QStringLiteral("The PDF document is not open"));
    const TSize points = SheetPageSizeInPoints(Page.Width, Page.Height, FInfo.Dpi);
    if (points.cx < 1 || points.cy < 1)
        return Fail(QStringLiteral("The sheet is too small for a PDF page"));
    // Exactly the sheet's size, no margins: the image covers the whole page.
    const QSizeF page(points.cx, points.cy);
    // A repeated sheet's image is used again, unread.
    FRepeat = Page.SameAsPrevious && FPages > 0;
    if (!FDocument->BeginPage(page, QRectF(QPointF(0, 0), page), Page.Width, Page.Height, Page.Opaque,
                              FInfo.Profile.Icc(), FRepeat))
        return FailWrite();
    return true;
}

bool TPdfSheetWriter::PageBand(const QImage &Rows)
{
    if (!FDocument)
        return Fail(QStringLiteral("The PDF document is not open"));
    // A repeat's bands are dropped: the image is already in the document.
    if (FRepeat)
        return true;
    if (!FDocument->AddRows(Rows))
        return FailWrite();
    return WrittenCompletely();
}

bool TPdfSheetWriter::EndPage()
{
    if (!FDocument)
        return Fail(QStringLiteral("The PDF document is not open"));
    if (!FDocument->EndPage())
        return FailWrite();
    if (!WrittenCompletely())
        return false;
    ++FPages;
    return true;
}

bool TPdfSheetWriter::WrittenCompletely()
{
    // The system's reason for a write that did not reach the disk (a full disk, a file size limit).
    TOutputDevice &file = FFile->Device();
    if (!FDevice->Failed() && file.Flush())
        return true;
    // The checked device's reason comes first; otherwise it is the file's own error text.
    const QString reason = FDevice->Failed() ? FDevice->ErrorString() : file.errorString();
    return Fail(QStringLiteral("Cannot write \"%1\": %2").arg(NativePath(FFileName), reason));
}

bool TPdfSheetWriter::FailWrite()
{
    if (WrittenCompletely()) // the document refused, not the disk
        Fail(QStringLiteral("Cannot write \"%1\"").arg(NativePath(FFileName)));
    return false;
}

bool TPdfSheetWriter::Finish(TJobEnd End)
{
    // A cancel with no earlier failure returns true, and a recorded failure returns false; neither
    // leaves a file.
    if (End != TJobEnd::Completed || FFailed || !FDocument) {
        Discard();
        return !FFailed;
    }
    if (FPages == 0) {
        Discard();
        return Fail(QStringLiteral("No sheet to save"));
    }
    if (!FDocument->End() || !WrittenCompletely()) {
        if (!FFailed)
            FailWrite();
        Discard();
        return false;
    }
    // The document and device are released before the file is moved into place, so nothing writes
    // to it afterwards.
    FDocument.reset();
    FDevice.reset();
    return PlaceOutputFile(FFile);
}
