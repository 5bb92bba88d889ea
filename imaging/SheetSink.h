#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/ColorProfile.h"
#include "imaging/JobError.h"

#include <QImage>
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
    // Profile is an output device's (a printer's, the sheets converted into it): a document
    // names it as the output intent it was made for.
    bool ProfileIsOutput = false;
};

// How a job ended, for its output's Finish.
enum class TJobEnd {
    Completed, // every sheet was handed over
    Cancelled, // the user stopped the job
    Failed,    // an output call, the picture or the layout failed
};

// One sheet as it goes to its output in bands of rows.
struct TSheetPage
{
    int Width = 0;
    int Height = 0;
    // Every pixel has alpha 255. Known before the first band, so an output can choose three
    // channels or four (a PDF its soft mask) before it sees a pixel.
    bool Opaque = true;
    bool Final = false; // the last sheet of the job
};

// Receives the finished sheets of a print or save job one at a time, in sheet order, in bands:
//
//   Open, then for each sheet either
//     BeginPage, PageBand for its rows from top to bottom, EndPage, or
//     RepeatPage: the sheet ended last, once more,
//   then Finish, once, however the job went (also after a failed Open).
//
// A call that fails returns false and leaves what went wrong in Failure(); the job then stops and
// calls Finish(TJobEnd::Failed).
class TSheetSink
{
public:
    virtual ~TSheetSink() = default;

    virtual bool Open(const TSheetJobInfo &Info) = 0;
    virtual bool BeginPage(const TSheetPage &Page) = 0;
    // Rows: the next rows of the sheet, as wide as it; Format_RGB32 when the page is opaque,
    // else Format_ARGB32. Only valid during the call: a sink that keeps them copies them.
    virtual bool PageBand(const QImage &Rows) = 0;
    virtual bool EndPage() = 0;
    // The next sheet has exactly the pixels of the sheet ended last (a repeated full sheet). The
    // job sends no rows for it and never draws it again, so every sink makes it a sheet of its
    // output from what it kept of the one before: the writers and the print sink reuse what they
    // encoded, a sink that encodes nothing keeps the sheet itself. Only called after a sheet
    // ended with EndPage; Final as in TSheetPage.
    virtual bool RepeatPage(bool Final) = 0;
    // Called once at the end. Unless the job completed, the output is abandoned: a document is
    // discarded and a print job never submitted; a cancelled job's separate sheet files that
    // were complete are kept, a failed job's are not. False when completing the output failed.
    virtual bool Finish(TJobEnd End) = 0;

    const TJobError &Failure() const { return FError; }
    // Failure() in English, for the log and the export command.
    QString Error() const { return JobErrorInEnglish(FError); }
    // What the job made, for the user: the files written, or the print job.
    virtual QStringList Results() const { return {}; }

protected:
    TJobError FError;
};

// Rows as a plain three-channel image when Opaque (ARGB32 with every alpha 255 is bit for bit
// RGB32), sharing Rows' buffer: the caller keeps Rows alive while it uses the result.
QImage RowsAsOpaque(const QImage &Rows);
