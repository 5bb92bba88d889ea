#pragma once

#include "imaging/PictureFile.h"

#include <QString>
#include <QStringList>

#include <memory>

// What went wrong in a save or a print, as a kind and what goes with it; worded only at the
// edge: in English for the export command and the log (JobErrorInEnglish), in the interface
// language for the print dialog (JobErrorForUser, localization/JobErrors.h). A message may hold
// another as its cause ("Cannot write "x.pdf"" because "it is read-only").
enum class TJobErrorKind : uint8_t {
    None,
    // Messages of the file writers.
    CannotWrite,        // File could not be written; Cause says why, when anybody knows
    CannotWriteIn,      // no scratch file in the folder File; Cause
    NoFileName,
    InvalidResolution,  // Number
    InvalidJpegQuality, // Number
    NoSheet,
    PdfNotOpen,
    PdfPageTooSmall,
    TiffNotOpen,
    SheetFileNotOpen,
    BandOutside,
    NoPixels,
    JpegTooLarge,       // Number: the largest side a JPEG file takes
    ProfileNotCompressed,
    DataNotCompressed,
    // The reasons inside them.
    System,             // Errno, in the system's words
    LinkToNothing,      // Text: where the link leads
    IsFolder,
    NotRegularFile,
    ReadOnly,
    NoFolder,
    FileNotOpen,
    FileIncomplete,
    FileNotWritten,
    DataNotWritten,
    TiffTooLarge,
    RowsMissing,
    PageNotAdded,
    // The print output.
    PrintResolution,
    NoPrinter,
    NoPrinters,          // the system lists no printer at all
    UnknownPrinter,      // File: the queue asked for; Words: the queues there are
    NoPrinterSelected,
    NotBorderless,       // File: the queue; Words: the paper's size described, the paper's name
    OptionsUnknown,      // File: the queue, which does not list the options it takes
    // The option a choice names, refused before anything is sent; Words in the queue's terms.
    OptionByLayout,      // Words: the option, which the layout sets
    OptionMissing,       // File: the queue; Words: the option, then the queue's options
    OptionValueRefused,  // File: the queue; Words: the option, the value, what the option takes
    PrintDocumentCreate, // Cause: the spool file's failure
    PrintDocumentWrite,  // Cause
    PrintNotOpen,
    PrintSheetEmpty,
    // The printer and its queue: File is the queue, Text the queue's or the server's own words.
    PrinterGone,         // the queue is no longer there
    ServerUnreachable,   // the print server cannot be reached; Text
    PrinterRejecting,    // the queue does not accept jobs; Text: why, may be empty
    PrinterStopped,      // the queue is stopped; Text: why, may be empty
    PrinterUnreachable,  // Text
    PrinterSilent,       // the printer does not describe itself; Text
    OptionRefused,       // Cause: which option and what the queue takes (else Text, in English)
    JobRefused,          // the queue did not accept the job; Text
    DocumentNotTaken,    // the queue did not take the document it was about to be sent; Text
    DocumentRefused,     // the queue did not accept the document sent; Text
    DocumentNotSent,     // Text
    DocumentUnreadable,  // the spooled document could not be read back; Text
    JobCancelled,        // Number: the job
    JobNotPrinted,       // Number: the job; Text: the printer's reasons, empty when it gave up
    // Not a failure: the job went out and waits for the printer. Number: the job; Text: what
    // holds it, empty when the printer has only stopped.
    JobWaits,
    // The picture could not be read: File; Load the loader's account, else Text its words.
    Picture,
    // Words nobody here chose (a library's, a thrown exception's): Text as it is.
    Words,
};

struct TJobError
{
    TJobErrorKind Kind = TJobErrorKind::None;
    int Errno = 0;  // System
    int Number = 0; // see the kind
    QString Text;   // see the kind
    QString File;   // the file, folder or queue it concerns
    QStringList Words; // names kept as they are (a queue's options and values); see the kind
    TLoadError Load; // Picture
    std::shared_ptr<const TJobError> Cause;

    bool Failed() const { return Kind != TJobErrorKind::None; }

    static TJobError Of(TJobErrorKind Kind, const QString &File = QString());
    static TJobError OfSystem(int Errno);
    static TJobError OfWords(const QString &Text);
    // This error, with Why as its cause.
    TJobError Because(const TJobError &Why) const;
};

// The Index-th of Error's Words; empty past the last.
QString JobErrorWord(const TJobError &Error, qsizetype Index);

// The error in English, as the export command prints it.
QString JobErrorInEnglish(const TJobError &Error);
