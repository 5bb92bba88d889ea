/*
 * Turns a job request into a prepared printer and an output sink. PaperSizeMm converts the
 * request's page format to millimetres; PrepareJobPrinter selects the queue, hands it that paper,
 * the borderless choice and the orientation, then reads its margins. CreateJobSink then builds a
 * print sink on whichever printer is current in Printers, a file writer, or nothing for a preview.
 */
#include "printing/JobSink.h"

#include "printing/PrintSink.h"
#include "printing/Printers.h"

QSizeF PaperSizeMm(const TPageFormat &Format, int Dpi)
{
    double perUnit = 1; // millimetres
    switch (Format.PageUnits) {
    case puCm: perUnit = 10; break;
    case puMm: perUnit = 1; break;
    case puInc: perUnit = 25.4; break;
    // Example: at 300 dpi one pixel is 25.4 / 300 ≈ 0.0847 mm, so 2480 px gives about 210 mm. With
    // no resolution from either source the factor is 0 and the size comes out empty.
    case puPx: {
        // Pixels are as large as the job's resolution makes them.
        const int dpi = Dpi > 0 ? Dpi : Format.PageDpi;
        perUnit = dpi > 0 ? 25.4 / dpi : 0;
        break;
    }
    }
    const QSizeF size(Format.PageWidth * perUnit, Format.PageHeight * perUnit);
    // A zero or negative width or height gives a default QSizeF rather than a degenerate paper.
    return size.width() > 0 && size.height() > 0 ? size : QSizeF();
}

bool PrepareJobPrinter(const TJobRequest &Request, TOrientation Orientation, TPrinterObject &Printers,
                       TPrinterMargins *Margins, TJobError *Error)
{
    if (Printers.Count() == 0) {
        *Error = TJobError::Of(TJobErrorKind::NoPrinters);
        return false;
    }
    // An empty queue keeps the printer object's current selection. A named queue must appear in
    // the printer list, and on failure the error carries that list.
    if (!Request.Queue.isEmpty()) {
        const qsizetype index = Printers.PrinterNames().indexOf(Request.Queue);
        if (index < 0 || !Printers.SetPrinterIndex(int(index))) {
            *Error = TJobError::Of(TJobErrorKind::UnknownPrinter, Request.Queue);
            Error->Words = Printers.PrinterNames();
            return false;
        }
    }
    if (Printers.PrinterIndex() < 0) {
        *Error = TJobError::Of(TJobErrorKind::NoPrinterSelected);
        return false;
    }
    const QSizeF paper = Request.Format ? PaperSizeMm(*Request.Format, Request.Dpi) : QSizeF();
    Printers.SetPaper(paper.width(), paper.height());
    Printers.SetBorderless(Request.PrinterChoices.Borderless);
    Printers.SetOrientation(Orientation == TOrientation::Landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    TPrinterResolution resolution;
    // Margins and Error are written without a null check, so callers must pass valid pointers.
    GetPrinterMargins(Printers, *Margins, resolution);
    return true;
}

std::unique_ptr<TSheetSink> CreateJobSink(const TJobRequest &Request, TPrinterObject *Printers,
                                          const QString &JobTitle)
{
    switch (Request.Output) {
    case TJobOutput::Printer: {
        // A print request without a printer object gets null, just like a preview.
        if (!Printers)
            return nullptr;
        auto sink = std::make_unique<TPrintSink>(*Printers);
        sink->JobTitle = JobTitle;
        sink->JobChoices = ChoicesAsOptions(Request.PrinterChoices);
        sink->BleedMm = BorderlessBleedMm(Request);
        sink->Calibrated = Request.PrinterChoices.Profile.Active();
        return sink;
    }
    case TJobOutput::File: return CreateSheetFileWriter(Request.FileType, Request.OutputFile, Request.Quality);
    case TJobOutput::Preview: break;
    }
    return nullptr;
}
