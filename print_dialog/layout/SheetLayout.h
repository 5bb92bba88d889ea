#pragma once

#include "imaging/Geometry.h"
#include "print_dialog/layout/LayoutSettings.h"

#include <QString>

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

// The largest Width × Height-proportioned rectangle inside Bounds, centred; an odd leftover
// pixel stays inside the copy. A size below 1 returns Bounds; so does an empty Bounds.
TRect FitBounds(const TRect &Bounds, int Width, int Height);
// A Width × Height rectangle centred in Bounds (negative offsets when it is larger).
TRect CenterImage(const TRect &Bounds, int Width, int Height);
// The middle part of a source with bounds Src that has the proportions of Dst, counted from 0.
// An empty Src or Dst returns Src unchanged.
TRect CenterImage(const TRect &Src, const TRect &Dst);
