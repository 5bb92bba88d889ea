/*
 * Prepares the chosen printer for a job and builds the output sink for a request.
 * PrepareJobPrinter selects the requested queue, sets the orientation, and only then reads the
 * margins; it reports failures through Error. Both Error and Margins must be non-null.
 * CreateJobSink returns a printer sink or a file writer, or null for preview output or when no
 * printer object is given.
 */
#include "print_dialog/printing/JobSink.h"

#include "print_dialog/printing/PrintSink.h"
#include "print_dialog/printing/Printers.h"

bool PrepareJobPrinter(const TJobRequest &Request, TOrientation Orientation, TPrinterObject &Printers,
                       TPrinterMargins *Margins, QString *Error)
{
    if (Printers.Count() == 0) {
        *Error = QStringLiteral("No printers found");
        return false;
    }
    // An empty queue name keeps whichever printer is already selected.
    if (!Request.Queue.isEmpty()) {
        const qsizetype index = Printers.PrinterNames().indexOf(Request.Queue);
        if (index < 0 || !Printers.SetPrinterIndex(int(index))) {
            *Error = QStringLiteral("Unknown printer \"%1\"; available: %2")
                         .arg(Request.Queue, Printers.PrinterNames().join(QStringLiteral(", ")));
            return false;
        }
    }
    if (Printers.PrinterIndex() < 0) {
        *Error = QStringLiteral("No printer selected");
        return false;
    }
    Printers.SetOrientation(Orientation == TOrientation::Landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    TPrinterResolution resolution;
    // The margins are read after the orientation is set; the resolution is read but then
    // discarded.
    GetPrinterMargins(Printers, *Margins, resolution);
    return true;
}

std::unique_ptr<TSheetSink> CreateJobSink(const TJobRequest &Request, TPrinterObject *Printers)
{
    switch (Request.Output) {
    // Without a printer object, a printer job gets no sink.
    case TJobOutput::Printer: return Printers ? std::make_unique<TPrintSink>(*Printers) : nullptr;
    case TJobOutput::File: return CreateSheetFileWriter(Request.FileType, Request.OutputFile, Request.Quality);
    case TJobOutput::Preview: break;
    }
    return nullptr;
}
