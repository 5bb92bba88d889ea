#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/ColorProfile.h"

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
    // Its pixels are exactly those of the sheet handed over just before (a repeated full
    // sheet): what was encoded for that sheet may be used again. The job then sends no bands;
    // a sink that has nothing to repeat is sent the rows as for any sheet and writes them.
    bool SameAsPrevious = false;
    bool Final = false; // the last sheet of the job
};

// Receives the finished sheets of a print or save job one at a time, in sheet order.
// A call that fails returns false and leaves a message for the user in Error(); the job then
// stops and calls Finish(TJobEnd::Failed).
//
// A sheet comes either whole (Page) or in bands: BeginPage, then PageBand for its rows from top
// to bottom, then EndPage. A sink that writes as the rows come takes the bands itself; for any
// other the bands are gathered into a whole sheet for its Page.
class TSheetSink
{
public:
    virtual ~TSheetSink() = default;

    virtual bool Open(const TSheetJobInfo &Info) = 0;
    // Sheet: the finished sheet. SameAsPrevious: its pixels are exactly those of the sheet
    // handed over just before (a repeated full sheet), so what was encoded for that one may be
    // used again. Final: the last sheet of the job.
    virtual bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) = 0;
    virtual bool BeginPage(const TSheetPage &Page);
    // Rows: the next rows of the sheet, as wide as it; Format_RGB32 when the page is opaque,
    // else Format_ARGB32. Only valid during the call.
    virtual bool PageBand(const QImage &Rows);
    virtual bool EndPage();
    // Called once at the end. Unless the job completed, the output is abandoned: a document is
    // discarded and a print job never submitted; a cancelled job's separate sheet files that
    // were complete are kept, a failed job's are not. False when completing the output failed.
    virtual bool Finish(TJobEnd End) = 0;

    QString Error() const { return FError; }
    // What the job made, for the user: the files written, or the print job.
    virtual QStringList Results() const { return {}; }

protected:
    // For a sink that takes bands: a whole sheet handed over as one band (its transparency
    // looked up first, unless it repeats the sheet before).
    bool PageInOneBand(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final);

    QString FError;

private:
    TSheetPage FGathering; // the page whose bands are being gathered
    TBitmap32 FGathered;   // its rows so far
    int FGatheredRows = 0;
    TBitmap32 FLastGathered; // the sheet handed to Page last, for a repeat
};

// Rows as a plain three-channel image when Opaque (ARGB32 with every alpha 255 is bit for bit
// RGB32), sharing Rows' buffer: the caller keeps Rows alive while it uses the result.
QImage RowsAsOpaque(const QImage &Rows);
