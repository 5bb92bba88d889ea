#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/ColorProfile.h"
#include "imaging/SheetSink.h"
#include "layout/DrawEntriesJob.h"
#include "layout/DrawPagesJob.h"
#include "layout/JobRequest.h"
#include "layout/PictureStamp.h"
#include "printing/QueueOptions.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TPictureFile;
class TPrinterObject;
class TStreamedCopy;

// Why a print or save did not complete, for the front end to word (the command in English, the
// dialog in the interface language).
enum class TSheetJobFailure {
    None,
    Picture,        // the picture could not be read; Reason is the loader's words, File the picture
    PictureChanged, // the file is no longer the picture that was laid out; File the picture
    Printer,        // no such printer, or none at all; Reason says which
    PaperMissing,   // the printer has not the job's paper and takes no custom size
    PrinterOptions, // the printer does not take an option or value the request names; Reason
                    // names it and lists what it takes
    Layout,         // no copy can be laid out; Reason is the layout's problem
    Output,         // the output failed; Error is the sink's failure, Reason it in English
};

struct TSheetJobResult
{
    bool Ok = false;      // every sheet went out and the output was completed
    bool Stopped = false; // the stop callback ended the job; the output was abandoned
    TSheetJobFailure Failure = TSheetJobFailure::None;
    QString Reason;       // see TSheetJobFailure; may be empty for Output
    QString File;         // the file the failure concerns, when there is one
    // The failure as a kind for the front ends to word: the output's own, a picture that could
    // not be read (Picture, with the file), the printer's refusal, else the job's English words
    // (Words).
    TJobError Error;
    // What the job made (the files written, or the print job); of a stopped save, the sheet
    // files finished before the stop and kept.
    QStringList Made;
    TJobError Notice; // a print that went out but is not yet at the printer: what holds it
};

// What a job needs besides the user's request.
struct TSheetJobInput
{
    QString Picture; // the picture file
    // A job of several pictures: each with its copies, print size, fit and crop (Picture is then
    // not read). Laid out as packages of print sizes, or as an index sheet when the request
    // asks for one. A job with entries never takes the single picture's placements.
    std::vector<TJobEntry> Entries;
    // The picture as the caller laid it out (the dialog's preview): the job lays out for its size
    // and refuses a file that is no longer that picture. None: the job lays out from the file.
    std::optional<TPictureStamp> LaidOut;
    // A print: the printer object whose current printer (or the request's queue) prints.
    TPrinterObject *Printers = nullptr;
    QString JobTitle;          // a print job's name
    // A print on a printer without the job's paper goes on (on its nearest paper) rather than
    // failing with PaperMissing: the dialog has asked the user already.
    bool AnyPaper = false;
};

// One print or save, the same for the dialog and the command: the picture's size (as laid out,
// else from its header, else from the picture decoded whole), the printer made ready for the
// paper and orientation, the layout, the picture decoded at the size the copies need, the sink,
// and the sheets drawn into it in bands. Progress and stop requests go through the callbacks:
// the stop is asked before and after every step and at every band.
class TSheetJob
{
public:
    TSheetJob(const TJobRequest &Request, TSheetJobInput Input);
    ~TSheetJob();
    TSheetJob(const TSheetJob &) = delete;
    TSheetJob &operator=(const TSheetJob &) = delete;

    // The steps that need no drawing: the picture's size, the printer, the layout. They touch
    // the printer object, so they run on the thread that owns it. False when the job cannot go
    // on (Result says why) or was stopped.
    bool Prepare(const TDrawPagesCallbacks &Callbacks = {});
    // Decodes the picture for the sheets (Prepare first when it has not run); false as Prepare.
    bool Load(const TDrawPagesCallbacks &Callbacks = {});
    // Prepares and loads what is not done yet, opens the sink and draws the sheets into it.
    const TSheetJobResult &Run(const TDrawPagesCallbacks &Callbacks = {});

    // The layout, once Prepare has succeeded.
    const TLayoutSettings &Settings() const { return FSettings; }
    // A job of several pictures: the sheets and what each holds, once Prepare has succeeded.
    const TEntriesPlan &EntriesPlan() const { return FPlan; }
    bool SeveralPictures() const { return !FInput.Entries.empty(); }
    const TSheetJobResult &Result() const { return FResult; }

private:
    bool Stop(const TDrawPagesCallbacks &Callbacks);
    bool Fail(TSheetJobFailure Failure, const QString &Reason, const QString &File = QString());
    bool FailOutput(const TJobError &Error);
    // A failure known by its kind: Reason is it in English.
    bool FailWith(TSheetJobFailure Failure, const TJobError &Error);
    // The picture could not be read: the loader's kind kept, Why its English words.
    bool FailPicture(const TLoadError &Load, const QString &Why, const QString &File);
    bool DecodeWhole(const TDrawPagesCallbacks &Callbacks);
    TPictureFile &PictureFile();
    TLoadError DecodePicture(const TPictureSizeHint &Need, QString *Why);
    bool ReadyPrinterAndLayout();
    bool PrepareEntries();
    const TSheetJobResult &RunEntries(const TDrawPagesCallbacks &Callbacks);
    std::unique_ptr<TSheetSink> MakeSink() const;

    TJobRequest FRequest;
    TSheetJobInput FInput;
    TSheetJobResult FResult;
    TLayoutSettings FSettings;
    TQueueOptions FQueueOptions; // a print with the printer's own options: what the queue takes
    QSize FSize;             // the picture's size the sheets are laid out for
    TBitmap32 FPicture;      // decoded for the sheets
    std::vector<QSize> FEntrySizes; // several pictures: each one's upright size from its header
    TEntriesPlan FPlan;
    // The one picture, opened once for its size, colour profile and pixels; the streamed copy
    // reads its bytes, so it is declared first and outlives it. Closed once the picture is decoded.
    std::unique_ptr<TPictureFile> FFile;
    TColorProfile FProfile;  // the picture's, read from FFile
    bool FProfileRead = false;
    // A sheet that shows its copy once: the picture decoded into the bands instead of FPicture.
    std::unique_ptr<TStreamedCopy> FStreamed;
    bool FWhole = false;     // the streamed decode complained: the picture is decoded whole
    bool FPrepared = false;
    bool FLoaded = false;
    bool FRunning = false; // Run has begun: the picture is loaded for drawing, not for a look
    bool FEnded = false;     // failed or stopped: nothing further runs
};
