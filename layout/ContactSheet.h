#pragma once

#include "support/Geometry.h"

#include <QString>

#include <vector>

// An index sheet: every picture of a job once, whole, in a grid of cells with a caption strip
// under each and a header line on each sheet.

// What goes in the caption strip under each picture of an index sheet.
enum TCaptionPart : int { cpName = 1, cpDate = 2 };

// The header's page count of index sheets, %1 the page and %2 the pages: English ("Page %1 of
// %2") unless a program with an interface language sets its own, once at start-up, before any
// choice below is made.
QString DefaultContactSheetPageText();
void SetDefaultContactSheetPageText(const QString &Text);

// The user's choice of an index sheet: its grid and captions. No grid: not an index sheet.
struct TContactSheetChoice
{
    int Columns = 0;
    int Rows = 0;
    int Captions = cpName; // TCaptionPart flags; 0 for none
    // The header's page count with %1 the page and %2 the pages.
    QString PageText = DefaultContactSheetPageText();
    bool Active() const { return Columns > 0 && Rows > 0; }
};

// Reads a caption choice: "name", "date", "name,date" (either order) or "none"; false otherwise.
bool ParseCaptionParts(const QString &Text, int *Parts);

struct TContactSheetGrid
{
    int Columns = 0;
    int Rows = 0;
    int Spacing = 0;       // between cells, and between the header and the grid
    int CaptionHeight = 0; // the strip under each picture
    int HeaderHeight = 0;  // the line at the top of each sheet; 0 for none
};

// Reads a grid as "CxR" ("4x5", "4 × 5"); false for anything else or a side outside 1 to 50.
bool ParseContactGrid(const QString &Text, int *Columns, int *Rows);

// Text lines of PointSize points at Dpi: the line height in sheet pixels (the font's size plus a
// fifth for the space between lines), rounded as every other length.
int CaptionLineHeight(double PointSize, int Dpi);

struct TContactCell
{
    int Picture = 0; // index into the pictures
    TRect Cell;      // picture area and caption strip together
    TRect Image;     // the area the picture is fitted into
    TRect Fitted;    // the whole picture in it, proportions kept, centred
    TRect Caption;   // the strip under the image area
};

struct TContactSheetPage
{
    int Number = 1; // from 1
    int Count = 1;  // sheets in all
    TRect Header;   // empty without a header
    std::vector<TContactCell> Cells;
};

enum class TContactSheetProblem : int {
    None = 0,
    NoPictures,
    NoGrid,   // columns or rows below 1
    NoRoom,   // the cells come out without a picture area
};

struct TContactSheetLayout
{
    TContactSheetProblem Problem = TContactSheetProblem::None;
    std::vector<TContactSheetPage> Sheets;
};

// Lays Pictures (their pixel sizes, in order) out in Printable, Columns × Rows to a sheet, in
// reading order. The header spans the printable width at its top; the grid fills the rest, cells
// of equal size (truncated) with the spacing between them, the block centred in what is left.
TContactSheetLayout LayOutContactSheets(const TRect &Printable, const TContactSheetGrid &Grid,
                                        const std::vector<TSize> &Pictures);
