#pragma once

#include "imaging/Geometry.h"
#include "print_dialog/layout/LayoutSettings.h"

#include <QString>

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
    int CopyWidth = 0;    // the cell stride less S; for placements 1 to 4 the sheet size
    int CopyHeight = 0;
    TRect First;          // F, the first copy's cell
    int Columns = 1;      // C
    int Rows = 1;         // Q
    int Copies = 0;       // N
    int SheetCount = 0;   // sheets the copies need
    bool Warning = false; // the picture had to be reduced by more than 7 %
    TPlacement Placement = TPlacement::TopLeft;
    TMarkerStyle MarkerStyle = TMarkerStyle::None;

    TRect Printable() const
    {
        return {MarginLeft, MarginTop, SheetWidth - MarginRight, SheetHeight - MarginBottom};
    }
    int CopiesPerSheet() const { return Columns * Rows; }
    // The cell of the copy at (Col, Row) of its sheet.
    TRect Cell(int Col, int Row) const
    {
        const int dx = Col * (CopyWidth + Spacing);
        const int dy = Row * (CopyHeight + Spacing);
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
};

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
        const bool left = Place.Col == 0, top = Place.Row == 0;
        const bool right = Place.Col == Place.Columns - 1, bottom = Place.Row == Place.Rows - 1;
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
