#include "layout/SheetRenderer.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>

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

void CropCentreFor(const TCopyCell &Cell, const TSheetGeometry &g, double *X, double *Y)
{
    // Turning clockwise takes the point (x, y) of the picture to (1 - y, x).
    *X = Cell.Turned ? 1 - g.CropY : g.CropX;
    *Y = Cell.Turned ? g.CropX : g.CropY;
}

void DragCropCentre(int PictureWidth, int PictureHeight, const TCopyCell &Cell, const TSheetGeometry &g, double Dx,
                    double Dy, double *X, double *Y)
{
    *X = g.CropX;
    *Y = g.CropY;
    if (g.CopyFit != TCopyFit::Crop)
        return;
    // The picture as the cell shows it.
    const int pw = Cell.Turned ? PictureHeight : PictureWidth, ph = Cell.Turned ? PictureWidth : PictureHeight;
    const TCellDrawing d = PrintSizeCellDrawing(pw, ph, Cell, g);
    if (pw < 1 || ph < 1 || d.Src.IsEmpty() || Cell.Rect.IsEmpty())
        return;
    const double shareX = double(d.Src.Width()) / pw, shareY = double(d.Src.Height()) / ph;
    const double dx = -Dx * shareX / Cell.Rect.Width(), dy = -Dy * shareY / Cell.Rect.Height();
    // Back in the picture's own directions when the cell shows it turned clockwise.
    const double moveX = Cell.Turned ? dy : dx, moveY = Cell.Turned ? -dx : dy;
    const double ownShareX = Cell.Turned ? shareY : shareX, ownShareY = Cell.Turned ? shareX : shareY;
    *X = std::clamp(g.CropX + moveX, std::min(0.5, ownShareX / 2), std::max(0.5, 1 - ownShareX / 2));
    *Y = std::clamp(g.CropY + moveY, std::min(0.5, ownShareY / 2), std::max(0.5, 1 - ownShareY / 2));
}

TCellDrawing PrintSizeCellDrawing(int PictureWidth, int PictureHeight, const TCopyCell &Cell, const TSheetGeometry &g)
{
    const TRect whole{0, 0, PictureWidth, PictureHeight};
    if (g.CopyFit == TCopyFit::Whole)
        return {FitBounds(Cell.Rect, PictureWidth, PictureHeight), whole};
    const int64_t pw = PictureWidth, ph = PictureHeight;
    const int64_t dw = Cell.Rect.Width(), dh = Cell.Rect.Height();
    if (pw < 1 || ph < 1 || dw < 1 || dh < 1)
        return {Cell.Rect, whole};
    double x = 0.5, y = 0.5;
    CropCentreFor(Cell, g, &x, &y);
    TRect src = whole;
    // Only the direction in which the picture is relatively longer than the cell is cropped.
    if (pw * dh > dw * ph) {
        const int64_t w = std::max<int64_t>(1, dw * ph / dh);
        const int64_t left = std::clamp<int64_t>(int64_t(std::floor(x * double(pw) - double(w) / 2)), 0, pw - w);
        src.Left = int(left);
        src.Right = int(left + w);
    } else {
        const int64_t h = std::max<int64_t>(1, dh * pw / dw);
        const int64_t top = std::clamp<int64_t>(int64_t(std::floor(y * double(ph) - double(h) / 2)), 0, ph - h);
        src.Top = int(top);
        src.Bottom = int(top + h);
    }
    return {Cell.Rect, src};
}

void DrawSheetBand(TBitmap32 &Band, int Top, const TSheetGeometry &g, int Copies, const TCopySource &Source)
{
    if (Band.Empty())
        return;
    Band.Clear(SheetWhite);
    const int bottom = Top + Band.Height();
    // Markers reach at most a marker length or a spacing beyond their cell, and one row more;
    // print-size cut lines run across the whole sheet.
    const bool across = !g.Cells.empty() && g.MarkerStyle == TMarkerStyle::Lines;
    const int reach = across ? g.SheetHeight + 1 : std::max(g.MarkerLength, g.Spacing) + 1;
    for (int i = 0; i < Copies; ++i) {
        const int col = i % g.Columns, row = i / g.Columns;
        const TRect cell = g.Cell(col, row);
        if (cell.Top - reach >= bottom || cell.Bottom + reach <= Top)
            continue; // neither the copy nor its markers cross this band
        if (!g.Cells.empty()) {
            if (cell.Top < bottom && cell.Bottom > Top) {
                const TCopyCell &c = g.Cells[size_t(i)];
                const TBitmap32 *picture = Source.Picture;
                const TBitmap32 *copy = c.CellTurned ? Source.OtherCellCopy : Source.CellCopy;
                if (copy && !copy->Empty()) {
                    // The copy was made for where the picture goes in cells of this size: the
                    // middle of the cell, as FitBounds puts it (the whole cell for a crop).
                    Band.Draw(InBand(CenterImage(c.Rect, copy->Width(), copy->Height()), Top), copy->BoundsRect(), *copy);
                } else if (picture && !picture->Empty()) {
                    const int pw = picture->Width(), ph = picture->Height();
                    const TCellDrawing d = PrintSizeCellDrawing(c.Turned ? ph : pw, c.Turned ? pw : ph, c, g);
                    if (c.Turned)
                        Band.DrawTurned(InBand(d.Dst, Top), d.Src, *picture);
                    else
                        Band.Draw(InBand(d.Dst, Top), d.Src, *picture);
                }
            }
            DrawMarkers(Band, cell, g.MarkerStyle, MarkerPlaceOf(g, col, row), Top);
            continue;
        }
        if (cell.Top < bottom && cell.Bottom > Top) {
            if (Source.CellCopy && !Source.CellCopy->Empty())
                Band.Draw(InBand(cell, Top), Source.CellCopy->BoundsRect(), *Source.CellCopy);
            else if (Source.Picture)
                DrawCopy(Band, cell, g.Placement, g.First, *Source.Picture, Top);
        }
        DrawMarkers(Band, cell, g.MarkerStyle, MarkerPlaceOf(g, col, row), Top);
    }
}

void DrawMarkers(TBitmap32 &Sheet, const TRect &Cell, TMarkerStyle Style, const TMarkerPlace &Place, int Top)
{
    ForEachMarkerLine(Cell, Style, Place, [&Sheet, Top](double x1, double y1, double x2, double y2) {
        Sheet.LineFSP(x1, y1, x2, y2, MarkerBlack, Top);
    });
}
