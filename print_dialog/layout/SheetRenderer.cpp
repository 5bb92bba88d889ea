#include "print_dialog/layout/SheetRenderer.h"

#include <QImage>

#include <algorithm>

TBitmap32 NewBlankSheet(int Width, int Height)
{
    if (Width < 1 || Height < 1)
        return {};
    // Filled once: a sheet at 600 dpi is over 100 MB, and clearing it twice shows.
    QImage image(Width, Height, QImage::Format_ARGB32);
    if (image.isNull()) // not enough memory: the caller sees an empty sheet
        return {};
    image.fill(SheetWhite);
    return TBitmap32(image);
}

TRect CopySourceRect(const TBitmap32 &Picture, TPlacement Placement, const TRect &First)
{
    const TRect src = Picture.BoundsRect();
    return Placement == TPlacement::Fill ? CenterImage(src, First) : src;
}

namespace {

// Cell in the coordinates of a band whose first row is sheet row Top. Whole pixels move
// exactly: the resampler places every pixel relative to the cell, not to the bitmap.
TRect InBand(const TRect &Cell, int Top)
{
    return {Cell.Left, Cell.Top - Top, Cell.Right, Cell.Bottom - Top};
}

} // namespace

TBitmap32 NewSheetBand(int Width, int Rows)
{
    if (Width < 1 || Rows < 1)
        return {};
    const QImage image(Width, Rows, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    return TBitmap32(image);
}

void DrawCopy(TBitmap32 &Sheet, const TRect &Cell, TPlacement Placement, const TRect &First, const TBitmap32 &Picture,
              int Top)
{
    Sheet.Draw(InBand(Cell, Top), CopySourceRect(Picture, Placement, First), Picture);
}

void DrawSheetBand(TBitmap32 &Band, int Top, const TSheetGeometry &g, int Copies, const TCopySource &Source)
{
    if (Band.Empty())
        return;
    Band.Clear(SheetWhite);
    const int bottom = Top + Band.Height();
    // Markers reach at most a marker length or a spacing beyond their cell, and one row more.
    const int reach = std::max(g.MarkerLength, g.Spacing) + 1;
    for (int i = 0; i < Copies; ++i) {
        const int col = i % g.Columns, row = i / g.Columns;
        const TRect cell = g.Cell(col, row);
        if (cell.Top - reach >= bottom || cell.Bottom + reach <= Top)
            continue; // neither the copy nor its markers cross this band
        if (cell.Top < bottom && cell.Bottom > Top) {
            if (Source.CellCopy && !Source.CellCopy->Empty())
                Band.Draw(InBand(cell, Top), Source.CellCopy->BoundsRect(), *Source.CellCopy);
            else if (Source.Picture)
                DrawCopy(Band, cell, g.Placement, g.First, *Source.Picture, Top);
        }
        const TMarkerPlace place{col, row, g.Columns, g.Rows, g.MarkerLength, g.Spacing};
        DrawMarkers(Band, cell, g.MarkerStyle, place, Top);
    }
}

void DrawMarkers(TBitmap32 &Sheet, const TRect &Cell, TMarkerStyle Style, const TMarkerPlace &Place, int Top)
{
    ForEachMarkerLine(Cell, Style, Place, [&Sheet, Top](double x1, double y1, double x2, double y2) {
        Sheet.LineFSP(x1, y1, x2, y2, MarkerBlack, Top);
    });
}
