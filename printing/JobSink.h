#pragma once

#include "imaging/SheetSink.h"
#include "layout/JobRequest.h"

#include "imaging/JobError.h"

#include <QSizeF>

#include <memory>

class TPrinterObject;

// The paper of a format in millimetres, width × height as the format gives them (a format in
// pixels at its own resolution, else at Dpi). Empty for a format without a size.
QSizeF PaperSizeMm(const TPageFormat &Format, int Dpi);

// Makes the request's printer current (its queue, else the current one), hands it the job's
// paper and orientation and reads its unprintable strips for them. False, with why, when there
// is no such printer. Whether the queue has the paper, the printer object
// tells (QueuePaper).
bool PrepareJobPrinter(const TJobRequest &Request, TOrientation Orientation, TPrinterObject &Printers,
                       TPrinterMargins *Margins, TJobError *Error);

// The sink of a print or save request: the print sink on the current printer of Printers (which
// a print request needs), its job named JobTitle, or the file writer of the request's type. Null
// for a preview request (the caller collects the pages with a TPreviewSink).
std::unique_ptr<TSheetSink> CreateJobSink(const TJobRequest &Request, TPrinterObject *Printers,
                                          const QString &JobTitle = QString());
