#pragma once

#include "imaging/JobError.h"
#include "imaging/SheetSink.h"

#include <QImage>
#include <QString>

class TOutputFile;

// Why an encoder stopped.
struct TEncoderFailure
{
    enum TKind {
        None,
        // Its bytes did not reach the file: Reason is the system's error, or what the encoder
        // knows of it; none when nobody knows more.
        Write,
        // It refused the sheet or the call: Reason is the whole message.
        Refused,
    };
    TKind Kind = None;
    TJobError Reason;
};

// Turns sheets into the bytes of one file format, band by band, in a file it is handed open
// and empty. It knows nothing of names or targets: the placement that owns the files (one file
// for every sheet, or one per sheet) opens them, words the failures and puts the files in place.
//
// Per file: BeginFile, then sheets as a TSheetSink takes them (BeginPage, PageBand…, EndPage,
// or RepeatPage where the format holds several pages), then EndFile. Each call returns false
// with Failure() set; the file is then abandoned.
class TSheetEncoder
{
public:
    virtual ~TSheetEncoder() = default;

    // False, with Failure() set, for a job this format can never encode: asked when the output
    // opens, before any file is made.
    virtual bool CheckJob(const TSheetJobInfo &) { return true; }
    virtual bool BeginFile(TOutputFile &File, const TSheetJobInfo &Info) = 0;
    virtual bool BeginPage(const TSheetPage &Page) = 0;
    virtual bool PageBand(const QImage &Rows) = 0;
    virtual bool EndPage() = 0;
    // The page ended last, once more in the same file, from what was encoded for it. A format of
    // one picture per file has no such page: its placement repeats the whole file instead.
    virtual bool RepeatPage(bool Final) = 0;
    // Writes the end of the file and everything still buffered.
    virtual bool EndFile() = 0;
    // Forgets the file and whatever is in progress in it, before its owner discards it.
    virtual void DropFile() = 0;

    const TEncoderFailure &Failure() const { return FFailure; }

protected:
    bool Fail(TEncoderFailure::TKind Kind, const TJobError &Reason)
    {
        FFailure = {Kind, Reason};
        return false;
    }
    bool Fail(TEncoderFailure::TKind Kind, TJobErrorKind Reason) { return Fail(Kind, TJobError::Of(Reason)); }

    TEncoderFailure FFailure;
};
