#include "print_dialog/layout/SheetRenderer.h"

#include "print_dialog/layout/SheetLayout.h"

#include <QImage>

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

void DrawCopy(TBitmap32 &Sheet, const TRect &Cell, TPlacement Placement, const TRect &First, const TBitmap32 &Picture)
{
    Sheet.Draw(Cell, CopySourceRect(Picture, Placement, First), Picture);
}

void DrawMarkers(TBitmap32 &Sheet, const TRect &Cell, TMarkerStyle Style, const TMarkerPlace &Place)
{
    const double L = Cell.Left, T = Cell.Top, R = Cell.Right, B = Cell.Bottom;
    auto line = [&Sheet](double x1, double y1, double x2, double y2) { Sheet.LineFSP(x1, y1, x2, y2, MarkerBlack); };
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
