#include "printing/PrintSink.h"

#include "printing/CupsJob.h"
#include "printing/Printers.h"

#include "imaging/OutputFile.h"
#include "imaging/PdfPageEncoder.h"

#include <QDir>
#include <QPageLayout>
#include <QPrinter>

TPrintSink::TPrintSink(TPrinterObject &Printers)
    : FPrinters(Printers)
{
}

TPrintSink::~TPrintSink()
{
    Discard();
}

void TPrintSink::Discard()
{
    FEncoder.reset();
    FFile.reset(); // removes the spooled document
}

bool TPrintSink::Open(const TSheetJobInfo &Info)
{
    Discard();
    FInfo = Info;
    FPages = 0;
    FJobId = 0;
    FNotice = TJobError();
    FError = TJobError();
    if (Info.Dpi <= 0) {
        FError = TJobError::Of(TJobErrorKind::PrintResolution);
        return false;
    }
    FQueue = FPrinters.PrinterName();
    if (FQueue.isEmpty()) {
        FError = TJobError::Of(TJobErrorKind::NoPrinter);
        return false;
    }

    // The document's page is the whole paper the job asks the queue for, as the queue feeds it,
    // so the spooler has nothing to scale or turn: a page that lies across the paper is turned
    // onto it here. The sheets are placed at the printable area's corner, where the printer's
    // own page starts.
    QRectF paper, printable;
    if (!FPrinters.PageRects(paper, printable)) {
        FError = TJobError::Of(TJobErrorKind::NoPrinter);
        return false;
    }
    TPdfPagePlacement placement;
    placement.Offset = printable.topLeft() * 72.0 - QPointF(BleedMm, BleedMm) * (72.0 / 25.4);
    // Photographs reach the printer as they are, losslessly, marked as sRGB.
    placement.SrgbWithoutProfile = true;
    const TQueuePaper queuePaper = FPrinters.QueuePaper();
    if (queuePaper.Fit != TPaperFit::Unknown) {
        FMedia = queuePaper.Media;
        FTurned = FPrinters.PageTurned();
        placement.Paper = paper.size() * 72.0;
    } else {
        // A queue the server does not describe: Qt's page of the printer, turned by the spooler.
        QPrinter *printer = FPrinters.Printer();
        if (!printer) {
            FError = TJobError::Of(TJobErrorKind::NoPrinter);
            return false;
        }
        const QPageLayout printerLayout = printer->pageLayout();
        FMedia = printerLayout.pageSize().key();
        FTurned = false;
        placement.Paper = QPageLayout(printerLayout.pageSize(), FPrinters.Orientation(), QMarginsF(0, 0, 0, 0),
                                      QPageLayout::Point)
                              .fullRectPoints()
                              .size();
    }
    placement.Turned = FTurned;

    const QString folder = SpoolFolder.isEmpty() ? QDir::tempPath() : SpoolFolder;
    FFile = std::make_unique<TOutputFile>(QString());
    if (!FFile->OpenScratch(folder)) {
        FError = TJobError::Of(TJobErrorKind::PrintDocumentCreate).Because(FFile->Error());
        FFile.reset();
        return false;
    }
    FEncoder = std::make_unique<TPdfPageEncoder>(placement);
    if (!FEncoder->BeginFile(*FFile, Info)) {
        EncodeFailed();
        Discard();
        return false;
    }
    return true;
}

bool TPrintSink::EncodeFailed()
{
    const TEncoderFailure &failure = FEncoder->Failure();
    if (failure.Kind == TEncoderFailure::Refused)
        FError = failure.Reason;
    else
        FError = TJobError::Of(TJobErrorKind::PrintDocumentWrite)
                     .Because(failure.Reason.Failed() ? failure.Reason : TJobError::Of(TJobErrorKind::PageNotAdded));
    return false;
}

bool TPrintSink::NotOpen()
{
    FError = TJobError::Of(TJobErrorKind::PrintNotOpen);
    return false;
}

bool TPrintSink::BeginPage(const TSheetPage &Page)
{
    if (!FEncoder)
        return NotOpen();
    if (Page.Width < 1 || Page.Height < 1) {
        FError = TJobError::Of(TJobErrorKind::PrintSheetEmpty);
        return false;
    }
    return FEncoder->BeginPage(Page) || EncodeFailed();
}

bool TPrintSink::PageBand(const QImage &Rows)
{
    if (!FEncoder)
        return NotOpen();
    return FEncoder->PageBand(Rows) || EncodeFailed();
}

bool TPrintSink::EndPage()
{
    if (!FEncoder)
        return NotOpen();
    if (!FEncoder->EndPage())
        return EncodeFailed();
    ++FPages;
    return true;
}

bool TPrintSink::RepeatPage(bool Final)
{
    if (!FEncoder)
        return NotOpen();
    if (FPages == 0) {
        FError = TJobError::Of(TJobErrorKind::PrintSheetEmpty);
        return false;
    }
    if (!FEncoder->RepeatPage(Final))
        return EncodeFailed();
    ++FPages;
    return true;
}

bool TPrintSink::Finish(TJobEnd End)
{
    if (End != TJobEnd::Completed || !FEncoder || FPages == 0) {
        // Nothing reaches the spooler: the document is removed unsent.
        Discard();
        return true;
    }
    // A document that did not reach the disk whole (a full temporary folder) must not go to the
    // printer.
    if (!FEncoder->EndFile()) {
        EncodeFailed();
        Discard();
        return false;
    }
    FEncoder.reset();
    return Spool();
}

bool TPrintSink::Spool()
{
    // The document is already laid out on the paper the queue is asked for: the spooler must
    // neither scale it to fit, nor move it, nor turn it.
    TCupsJob job(FQueue, JobTitle);
    job.Options = {{QStringLiteral("print-scaling"), QStringLiteral("none")},
                   {QStringLiteral("fit-to-page"), QStringLiteral("false")}};
    if (!FMedia.isEmpty())
        job.Options.append({QStringLiteral("media"), FMedia});
    if (FTurned)
        job.Options.append({QStringLiteral("orientation-requested"), QStringLiteral("3")}); // as it is: portrait
    if (Calibrated)
        job.Options.append({QStringLiteral("cm-calibration"), QStringLiteral("true")});
    job.Choices = JobChoices;
    job.Offered = QueueOptions;
    const bool sent = job.Submit(FFile->ReadPath());
    Discard(); // the server has its own copy of the document
    if (!sent) {
        FError = job.Failure();
        return false;
    }
    FJobId = job.JobId();
    FNotice = job.Notice();
    return true;
}

QStringList TPrintSink::Results() const
{
    if (FJobId == 0)
        return {};
    return {QStringLiteral("%1-%2").arg(FQueue).arg(FJobId)};
}
