#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/Geometry.h"
#include "print_dialog/layout/LayoutSettings.h"

#include <cstdint>

inline constexpr uint32_t SheetWhite = 0xFFFFFFFFu;
inline constexpr uint32_t MarkerBlack = 0xFF000000u;

// A new sheet of Width × Height pixels, every pixel opaque white. Empty when a side is below 1
// or the memory cannot be had; callers check Empty().
TBitmap32 NewBlankSheet(int Width, int Height);

// The part of Picture a copy shows: the whole picture, or for Fill the middle part with the
// proportions of First (the printable area).
TRect CopySourceRect(const TBitmap32 &Picture, TPlacement Placement, const TRect &First);

// Draws one copy of Picture into Cell of Sheet: the source part of CopySourceRect stretched into
// the cell with Picture's resampler, blended over the sheet where the picture has alpha.
void DrawCopy(TBitmap32 &Sheet, const TRect &Cell, TPlacement Placement, const TRect &First, const TBitmap32 &Picture);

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

// Draws the crop markers of one copy with cell Cell in opaque black: normal marks on the outer
// sides of the block, crosses on every corner, or the copy's edges extended by the spacing;
// None draws nothing. Lines are clipped to the sheet.
void DrawMarkers(TBitmap32 &Sheet, const TRect &Cell, TMarkerStyle Style, const TMarkerPlace &Place);
