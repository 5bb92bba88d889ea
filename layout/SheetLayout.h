#pragma once

#include "support/Geometry.h"
#include "layout/LayoutSettings.h"

#include <QString>

#include <algorithm>
#include <vector>

// Why no copy can be placed, for a caller that words it for the user.
enum class TLayoutProblem : int {
    None = 0,
    Resolution,     // the resolution is below 1 dpi
    PrinterMargins, // the printer reported unusable margins
    NoPaper,        // the paper format has no width or height at this resolution
    NoRoom,         // the margins leave no printable area
    EmptyPicture,   // the picture has no pixels
    PictureTooSmall, // the copy comes out without width or height
    TooManyCopies,  // more copies than the layout takes
    NoCopies,       // no copies asked for
    NoPrintSize,    // the print size has no width or height
    PrintSizeTooLarge, // not one cell of the print size fits in the printable area
};

// Where the cut lines of one print-size cell run, in sheet pixels along each edge line: across
// the sheet, stopping only where they would run through another copy.
struct TCutSpans
{
    double TopFrom = 0, TopTo = 0;       // the line above the cell, x from and to
    double BottomFrom = 0, BottomTo = 0; // the line below
    double LeftFrom = 0, LeftTo = 0;     // the line left of the cell, y from and to
    double RightFrom = 0, RightTo = 0;   // the line right of it
};

// Sides of a cell that face no other copy (where normal marks go).
enum TOuterSide : int { osLeft = 1, osTop = 2, osRight = 4, osBottom = 8 };

// One cell of a print-size sheet.
struct TCopyCell
{
    TRect Rect;
    bool CellTurned = false; // laid the other way round from the size as given
    bool Turned = false;     // the picture is turned by 90° to the cell's orientation
    int Outer = 0;           // TOuterSide flags
    TCutSpans Cut;
};

// The geometry of one layout run, all in sheet pixels. In preview mode every length is the one
// scaled to the screen width; PaperWidth and PaperHeight keep the sheet size before scaling.
struct TSheetGeometry
{
    // False when there is no paper format: nothing is laid out, not even a blank sheet.
    bool HasFormat = false;
    // False when no copy can be placed (sheet or printable area without width or height, empty
    // picture, no copies): the run then gives at most one blank sheet and draws nothing.
    // Problem says why, in words the caller can show.
    bool Drawable = false;
    QString Problem;
    TLayoutProblem ProblemKind = TLayoutProblem::None;

    TDrawPagesMode Mode = dpPreview;
    int Dpi = 300;
    int SheetWidth = 0;  // W
    int SheetHeight = 0; // H
    int PaperWidth = 0;  // W and H at the output resolution, before preview scaling
    int PaperHeight = 0;
    int MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
    int Spacing = 0;      // S
    int MarkerLength = 0; // M, 5 mm
    int FitX = 0;         // how often the natural-size copy fits across and down (unscaled)
    int FitY = 0;
    int ColumnStep = 0;   // from one cell to the next across (the copy and S); one cell: unused
    int RowStep = 0;      // and down
    TRect First;          // F, the first copy's cell
    int Columns = 1;      // C
    int Rows = 1;         // Q
    int Copies = 0;       // N
    int SheetCount = 0;   // sheets the copies need
    bool Warning = false; // the picture had to be reduced by more than 7 %
    TPlacement Placement = TPlacement::TopLeft;
    TMarkerStyle MarkerStyle = TMarkerStyle::None;
    // Print size: the cells of a full sheet in reading order (Columns is their count, Rows 1),
    // how the picture fills them and the crop's centre in fractions of the picture.
    std::vector<TCopyCell> Cells;
    TCopyFit CopyFit = TCopyFit::Crop;
    double CropX = 0.5, CropY = 0.5;

    TRect Printable() const
    {
        return {MarginLeft, MarginTop, SheetWidth - MarginRight, SheetHeight - MarginBottom};
    }
    int CopiesPerSheet() const { return Columns * Rows; }
    // The cell of the copy at (Col, Row) of its sheet.
    TRect Cell(int Col, int Row) const
    {
        if (!Cells.empty()) {
            const size_t i = size_t(std::clamp(Row * Columns + Col, 0, int(Cells.size()) - 1));
            return Cells[i].Rect;
        }
        const int dx = Col * ColumnStep;
        const int dy = Row * RowStep;
        return {First.Left + dx, First.Top + dy, First.Right + dx, First.Bottom + dy};
    }
};

// Computes the geometry of one layout run. No I/O besides log lines; the same settings always
// give the same result.
TSheetGeometry ComputeSheetGeometry(const TLayoutSettings &Settings);

// The resolution of the picture on paper, in picture pixels per inch, as the copies of Settings
// print it: the picture's pixels over the copy's exact printed size (the paper and margins as
// given, not the whole pixels the cells are rounded to), so 4032 pixels over 80 mm are 1280 ppi.
// Where the picture is stretched, the lower of the two directions. 0 when no copy can be placed.
double CopyResolution(const TLayoutSettings &Settings);

// The pixels a crop-mark line from (X1, Y1) to (X2, Y2) sets, as the sheet's line routine sets
// them: from the first end up to, not including, the second, ends rounded; empty for none.
TRect MarkerLinePixels(double X1, double Y1, double X2, double Y2);

// The part of a sheet of Geometry that the crop marks of its first sheet cover, as DrawMarkers
// draws them (right and bottom exclusive); empty without marks or copies.
TRect MarkersExtent(const TSheetGeometry &Geometry);
// Whether crop marks of Geometry (the whole paper, as saved) are lost on paper, and why: some
// reach beyond the paper's edge, or (all on the paper) into the strips along its edges that a
// printer with Strips cannot print.
enum class TMarkersCut { None, InStrips, OffPaper };
TMarkersCut MarkersCutOff(const TSheetGeometry &Geometry, const TPrinterMargins &Strips);

// The largest Width × Height-proportioned rectangle inside Bounds, centred; an odd leftover
// pixel stays inside the copy. A size below 1 returns Bounds; so does an empty Bounds.
TRect FitBounds(const TRect &Bounds, int Width, int Height);
// A Width × Height rectangle centred in Bounds (negative offsets when it is larger).
TRect CenterImage(const TRect &Bounds, int Width, int Height);
// The middle part of a source with bounds Src that has the proportions of Dst, counted from 0.
// An empty Src or Dst returns Src unchanged.
TRect CenterImage(const TRect &Src, const TRect &Dst);

// Where the copy sits in the block of copies on its sheet, and the marker sizes.
struct TMarkerPlace
{
    int Col = 0;
    int Row = 0;
    int Columns = 1;      // C
    int Rows = 1;         // Q
    int MarkerLength = 0; // M
    int Spacing = 0;      // S
    int Outer = -1;       // TOuterSide flags overriding Col and Row's, or -1
    const TCutSpans *Cut = nullptr; // lines: run as these spans say instead of by the spacing
};

// The marker place of the copy at (Col, Row) of a sheet of Geometry. CutAcross: print-size cut
// lines run across the sheet (else only through the spacing, as for the other placements).
TMarkerPlace MarkerPlaceOf(const TSheetGeometry &Geometry, int Col, int Row, bool CutAcross = true);

// The crop-mark lines of one copy with cell Cell, as the sheet draws them: line(x1, y1, x2, y2)
// for each, in sheet pixels, from the first end up to, not including, the second. Normal marks
// lie on the outer sides of the block, crosses on every corner, lines extend the copy's edges by
// the spacing; None has none.
template <typename TLine>
void ForEachMarkerLine(const TRect &Cell, TMarkerStyle Style, const TMarkerPlace &Place, TLine &&line)
{
    const double L = Cell.Left, T = Cell.Top, R = Cell.Right, B = Cell.Bottom;
    switch (Style) {
    case TMarkerStyle::Normal: {
        const double m = Place.MarkerLength;
        const bool outer = Place.Outer >= 0;
        const bool left = outer ? (Place.Outer & osLeft) != 0 : Place.Col == 0;
        const bool top = outer ? (Place.Outer & osTop) != 0 : Place.Row == 0;
        const bool right = outer ? (Place.Outer & osRight) != 0 : Place.Col == Place.Columns - 1;
        const bool bottom = outer ? (Place.Outer & osBottom) != 0 : Place.Row == Place.Rows - 1;
        if (left)
            line(L - m, T - 1, L, T - 1);
        if (top)
            line(L - 1, T - m, L - 1, T);
        if (right)
            line(R, T - 1, R + m, T - 1);
        if (top)
            line(R, T - m, R, T);
        if (left)
            line(L - m, B, L, B);
        if (bottom)
            line(L - 1, B, L - 1, B + m);
        if (right)
            line(R, B, R + m, B);
        if (bottom)
            line(R, B, R, B + m);
        break;
    }
    case TMarkerStyle::Crosses: {
        const double c = Place.MarkerLength / 3.0;
        line(L - c, T - 1, L + c, T - 1);
        line(L - 1, T - c, L - 1, T + c);
        line(R - c, T - 1, R + c, T - 1);
        line(R, T - c, R, T + c);
        line(L - c, B, L + c, B);
        line(L - 1, B - c, L - 1, B + c);
        line(R - c, B, R + c, B);
        line(R, B - c, R, B + c);
        break;
    }
    case TMarkerStyle::Lines: {
        if (const TCutSpans *cut = Place.Cut) {
            line(cut->TopFrom, T - 1, cut->TopTo, T - 1);
            line(cut->BottomFrom, B, cut->BottomTo, B);
            line(L - 1, cut->LeftFrom, L - 1, cut->LeftTo);
            line(R, cut->RightFrom, R, cut->RightTo);
            break;
        }
        const double sx = Place.Spacing, sy = Place.Spacing;
        line(L - sx, T - 1, R + sx, T - 1);
        line(L - sx, B, R + sx, B);
        line(L - 1, T - sy, L - 1, B + sy);
        line(R, T - sy, R, B + sy);
        break;
    }
    case TMarkerStyle::None:
        break;
    }
}
