#pragma once

#include "imaging/SheetSink.h"
#include "printing/QueueOptions.h"

#include <QImage>
#include <QString>

#include <memory>

class TOutputFile;
class TPdfPageEncoder;
class TPrinterObject;

// Prints the sheets of a job on the current printer of a printer object: one page per sheet,
// each sheet at its physical size (pixels / job resolution) from the top-left corner of the
// printable area, never scaled to fit, in one print job named JobTitle.
//
// The pages are first written by the PDF encoder to a private, unnamed spool file, on pages that
// are the paper the printer object asks the queue for (QueuePaper), as the queue feeds it, the
// sheets in sRGB (the job converts the picture to it); the spool step hands that document to the
// spooler (TCupsJob) only when the last sheet is in.
// A cancelled or failed job therefore never reaches the spooler: stopping a job that the
// spooler has already accepted is not reliable, a document that was never submitted is.
class TPrintSink : public TSheetSink
{
public:
    explicit TPrintSink(TPrinterObject &Printers);
    ~TPrintSink() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool RepeatPage(bool Final) override;
    bool Finish(TJobEnd End) override;

    // The spooler's job id after a successful Finish, else 0.
    int JobId() const { return FJobId; }
    // "QUEUE-ID" after a successful Finish, as the spooler's own tools name a job.
    QStringList Results() const override;
    // The job's name in the queue (the picture's file name); "OrvoPrint" when empty.
    QString JobTitle;
    // The printer's own options the user chose (media type, quality ...), checked against the
    // queue when the job is submitted.
    TJobOptions JobChoices;
    // The queue's options as the job already read them; when known, the choices are checked
    // against these at submission instead of asking the server a second time.
    TQueueOptions QueueOptions;
    // A borderless print: the sheets are this much larger than the paper on every side and are
    // placed so, the overhang falling off the paper's edges.
    double BleedMm = 0;
    // The sheets are in the printer's own space (its profile): it must not convert them again.
    bool Calibrated = false;
    // A problem the printer reported while it holds the job (out of paper); empty when none.
    const TJobError &Notice() const { return FNotice; }
    // Where the document is spooled before submission; the platform's temporary folder unless
    // set before Open.
    QString SpoolFolder;

private:
    void Discard();
    // False with the error set from the encoder's failure.
    bool EncodeFailed();
    bool NotOpen();
    // Hands the finished spool file to the queue.
    bool Spool();

    TPrinterObject &FPrinters;
    TSheetJobInfo FInfo;
    QString FQueue;
    QString FMedia;       // the paper, as the queue names it
    bool FTurned = false; // the pages lie on the paper turned a quarter
    std::unique_ptr<TOutputFile> FFile; // unnamed: nothing stays behind, however the run ends
    std::unique_ptr<TPdfPageEncoder> FEncoder; // writing into FFile while the job is open
    int FPages = 0;
    int FJobId = 0;
    TJobError FNotice;
};
