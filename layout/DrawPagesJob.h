#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/OrvoImageUtils.h"
#include "layout/LayoutSettings.h"
#include "layout/SheetLayout.h"
#include "imaging/SheetSink.h"

#include <QString>

#include <exception>
#include <functional>
#include <vector>

class TStreamedCopy;

// The preview sheets of the dialog.
using TBitmaps = std::vector<TBitmap32>;

// Where the copies come from.
struct TPictureSource
{
    // Print and save: the picture file, decoded once per run. Not decoded when Full is given;
    // its colour profile is read from it whenever it is set.
    QString Path;
    // Print and save: the picture already decoded at full size (optional).
    const TBitmap32 *Full = nullptr;
    // Preview: the preview copy of the picture (at most 800 × 600), drawn with nearest sampling.
    const TBitmap32 *Preview = nullptr;
    // The picture's colour profile when Path is empty (a picture that came without a file), or
    // when ProfileRead says it was read from Path already.
    TColorProfile Profile;
    bool ProfileRead = false;
    // Print and save of a sheet that shows its copy once: the picture decoded into the sheet's
    // bands as they are drawn, instead of Full (optional).
    TStreamedCopy *Streamed = nullptr;
    // Print and save: the picture already decoded, handed over instead of Full: the run takes
    // its pixels and leaves it empty, so a conversion to the printer's colours converts them
    // where they are instead of holding the picture twice (optional).
    TBitmap32 *Handed = nullptr;
};

// How a run reports progress and learns that it should stop. Both are called on the thread that
// runs the job.
struct TDrawPagesCallbacks
{
    // The share of the whole job done, as Position of Maximum: called with (Maximum, 0) before the
    // work and again as it goes. The work is counted in bands drawn and written, one step more
    // for each sheet completed and one for each repeated sheet (the preview: one a sheet), so the
    // share follows the work, not the copies. Position only grows, and reaches Maximum when the
    // last sheet has gone to the output, before the output is completed.
    std::function<void(int Maximum, int Position)> Progress;
    // Asked before and after the picture is prepared, before each sheet and each band (also while
    // a band is awaited), and before the output is completed: when it returns true the run ends
    // there and the output is abandoned.
    std::function<bool()> Stopped;
};

struct TDrawPagesResult
{
    bool Ok = false;      // the run completed (or there was nothing to do for lack of a format)
    bool Stopped = false; // the stop callback ended the run; the output was abandoned
    QString Error;        // why the run failed, for the user; empty when Ok or Stopped
    TSheetGeometry Geometry;
    int CopiesLaidOut = 0; // copies given a place on a sheet, drawn or not (0 when none fits)
    int SheetsMade = 0;   // sheets appended to the preview or handed to the sink
};

// The preview's sink: collects the sheets of a preview run whole into Pages, which it empties
// when the run opens (an earlier preview is replaced). It gathers each sheet's bands itself; a
// repeated sheet shares the pixel buffer of the sheet before.
class TPreviewSink : public TSheetSink
{
public:
    explicit TPreviewSink(TBitmaps &Pages) : FPages(Pages) {}
    bool Open(const TSheetJobInfo &) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool RepeatPage(bool Final) override;
    bool Finish(TJobEnd) override;

private:
    TBitmaps &FPages;
    TBitmap32 FSheet; // the sheet whose bands are coming
    int FRows = 0;    // its rows so far
};

// Why a job's work stopped when it threw, on its own thread or carried from a worker, for the
// user: memory that could not be had says so; anything else is named by its kind and its words.
QString ThrownReason(const std::exception_ptr &Thrown);

// The size a run decodes its picture at when it loads it from its file: at least what gives every
// copy its cell's pixels (Fill counts the part of the picture a copy shows), so no copy is
// enlarged; no wish (the full picture) where a copy shows the picture at natural size or larger.
TPictureSizeHint PictureSizeForCopies(const TSheetGeometry &Geometry, int PictureWidth, int PictureHeight);

// The rows of each band a print or save sheet of Width × Height pixels is drawn and handed on in;
// Streamed when the sheet's copy is decoded as the bands go (TStreamedCopy).
int SheetBandRows(int Width, int Height, bool Streamed);

// Lays out and renders the copies of one run and hands the sheets to Sink one at a time, as
// TSheetSink describes (a print or save sheet in bands of a few hundred rows, a preview sheet
// in one band). Preview (Settings.Mode == dpPreview) draws
// from Picture.Preview with nearest sampling; when no copy can be placed it shows one blank sheet.
// Print and save draw from the full picture; a picture that cannot be loaded, an output that
// fails or a layout that cannot place any copy ends them with Ok false and Error set, and no
// output reported as made. Without a format nothing happens and the sink is not opened.
TDrawPagesResult RunDrawPages(const TLayoutSettings &Settings, const TPictureSource &Picture, TSheetSink &Sink,
                              const TDrawPagesCallbacks &Callbacks = {});
