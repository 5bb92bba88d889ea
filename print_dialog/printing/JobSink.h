#pragma once

#include "imaging/SheetSink.h"
#include "print_dialog/layout/JobRequest.h"

#include <memory>

class TPrinterObject;

// Makes the request's printer current (its queue, else the current one), hands it the job's
// orientation and reads its unprintable strips for that orientation. False with a message for
// the user when there is no such printer.
bool PrepareJobPrinter(const TJobRequest &Request, TOrientation Orientation, TPrinterObject &Printers,
                       TPrinterMargins *Margins, QString *Error);

// The sink of a print or save request: the print sink on the current printer of Printers (which
// a print request needs), or the file writer of the request's type. Null for a preview request
// (the caller collects the pages with a TPreviewSink).
std::unique_ptr<TSheetSink> CreateJobSink(const TJobRequest &Request, TPrinterObject *Printers);
