#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/ColorProfile.h"

#include <QString>
#include <QStringList>

// What a print or save job tells its output before the first sheet.
struct TSheetJobInfo
{
    int Dpi = 300;       // output resolution, both axes
    int SheetCount = 0;  // sheets the job produces when it is not stopped
    int SheetWidth = 0;  // sheet size in pixels
    int SheetHeight = 0;
    // The colour space of every sheet's pixels: the picture's. White paper and crop marks are
    // its white and black, so a sheet never mixes spaces.
    TColorProfile Profile;
};

// How a job ended, for its output's Finish.
enum class TJobEnd {
    Completed, // every sheet was handed over
    Cancelled, // the user stopped the job
    Failed,    // an output call, the picture or the layout failed
};

// Receives the finished sheets of a print or save job one at a time, in sheet order.
// A call that fails returns false and leaves a message for the user in Error(); the job then
// stops and calls Finish(TJobEnd::Failed).
class TSheetSink
{
public:
    virtual ~TSheetSink() = default;

    virtual bool Open(const TSheetJobInfo &Info) = 0;
    // Sheet: the finished sheet. SameAsPrevious: its pixels are exactly those of the sheet
    // handed over just before (a repeated full sheet), so what was encoded for that one may be
    // used again. Final: the last sheet of the job.
    virtual bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) = 0;
    // Called once at the end. Unless the job completed, the output is abandoned: a document is
    // discarded and a print job never submitted; a cancelled job's separate sheet files that
    // were complete are kept, a failed job's are not. False when completing the output failed.
    virtual bool Finish(TJobEnd End) = 0;

    QString Error() const { return FError; }
    // What the job made, for the user: the files written, or the print job.
    virtual QStringList Results() const { return {}; }

protected:
    QString FError;
};
