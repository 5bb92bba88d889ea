#pragma once

#include "imaging/SheetSink.h"
#include "layout/ContactSheet.h"
#include "layout/DrawPagesJob.h"
#include "layout/LayoutSettings.h"
#include "layout/PrintJobEntries.h"
#include "layout/SheetLayout.h"

#include <QDateTime>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

// The sheets of a job of several pictures: packages of print sizes (every entry's copies at its
// own size, packed in entry order) or an index sheet (every picture once, whole, captioned).

// One picture's place on a sheet, in sheet pixels.
struct TEntryCell
{
    int Entry = 0;           // index into the entries
    TRect Cell;              // the copy's cell (an index sheet: picture area and caption)
    TRect Image;             // where the picture shows in it (a crop: the whole cell)
    bool CellTurned = false; // laid the other way round from the entry's size as given
    bool Turned = false;     // the picture turned by 90° to the cell's orientation
    TRect Caption;           // an index sheet's caption strip; empty otherwise
    int Outer = 0;           // TOuterSide flags: sides facing no other copy, for normal marks
};

struct TEntrySheet
{
    std::vector<TEntryCell> Cells; // in entry order
    TRect Header;                  // an index sheet's header line; empty otherwise
};

struct TEntriesPlan
{
    bool Drawable = false;
    QString Problem;       // why nothing can be laid out, for the user
    int ProblemEntry = -1; // the entry it concerns, or -1
    // The sheet the pictures go on: paper, margins, spacing, crop mark length, resolution.
    TSheetGeometry Sheet;
    TContactSheetChoice Contact; // active for an index sheet
    int CaptionLine = 0;         // one caption line's height in sheet pixels
    std::vector<TEntrySheet> Sheets;
};

// Text sizes of an index sheet, in points: legible when printed, small enough to leave the
// pictures most of a cell.
inline constexpr double CaptionPointSize = 7;
inline constexpr double HeaderPointSize = 9;

// Lays out Entries (Sizes: each picture's upright size in pixels, in the same order) on sheets
// of Base: its paper, orientation, margins, spacing, marks and resolution (its placement and
// copies are not read). An index sheet when Contact is active, else packages of print sizes
// (PackMixedSizes). A pure function.
TEntriesPlan PlanEntrySheets(const TLayoutSettings &Base, const std::vector<TJobEntry> &Entries,
                             const std::vector<QSize> &Sizes, const TContactSheetChoice &Contact);

// The orientation a job of several pictures gets when the user asked for none: an index sheet
// portrait; packages the one that needs fewer sheets, portrait on a tie.
TOrientation EntriesOrientation(TLayoutSettings Base, const std::vector<TJobEntry> &Entries,
                                const std::vector<QSize> &Sizes, const TContactSheetChoice &Contact);

struct TDrawEntriesResult
{
    bool Ok = false;
    bool Stopped = false;
    QString Error;   // why the run failed, for the user; empty when Ok or Stopped
    QString Picture; // the picture that could not be read, when that was why
    int SheetsMade = 0;
};

// How far the pictures of a run are decoded ahead of the band being drawn.
struct TCopiesAhead
{
    int Helpers = -1;             // threads decoding ahead; -1: one fewer than the machine's cores
    qint64 Bytes = qint64(64) << 20; // the most the copies made and not yet dropped may take
};

// Draws the sheets of Plan into Sink, band by band (print and save; Settings gives the mode and
// the printer profile). Each picture is decoded once, at the size its cells need
// (PictureSizeForCopies), resampled into a copy per cell size and dropped; the copies are
// dropped once the last band that shows them is out. Helper threads decode the next pictures,
// in the order the bands need them and within Ahead.Bytes of copies, while this thread draws
// and hands out the bands of those made; rather than wait for a helper, it makes the next copies
// no helper has taken itself. The sheets are the same whichever thread made a copy. Captions and headers are
// drawn in the band, at the sheet's resolution, in the application's font.
TDrawEntriesResult RunDrawEntries(const TEntriesPlan &Plan, const TLayoutSettings &Settings,
                                  const std::vector<TJobEntry> &Entries, TSheetSink &Sink,
                                  const TDrawPagesCallbacks &Callbacks = {}, const TCopiesAhead &Ahead = {});

// An index sheet's caption of a picture: its file name, its date taken, or both on two lines.
// Taken: the date as read already (invalid: none); without it the file is read for it.
QStringList CaptionLines(const QString &Picture, int Parts, const std::optional<QDateTime> &Taken = std::nullopt);
// An index sheet's header: the folder of its first picture and the page count.
QString HeaderFolder(const TEntriesPlan &Plan, const std::vector<TJobEntry> &Entries, int Sheet);
