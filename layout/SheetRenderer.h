#pragma once

#include "imaging/Bitmap32.h"
#include "support/Geometry.h"
#include "layout/LayoutSettings.h"
#include "layout/SheetLayout.h"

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
// Top: the sheet row that Sheet's first row shows, when Sheet is a band of rows of the sheet;
// the band then gets exactly the pixels of those rows of the whole sheet.
void DrawCopy(TBitmap32 &Sheet, const TRect &Cell, TPlacement Placement, const TRect &First, const TBitmap32 &Picture,
              int Top = 0);

// Draws the crop markers of one copy with cell Cell in opaque black: normal marks on the outer
// sides of the block, crosses on every corner, or the copy's edges extended by the spacing;
// None draws nothing. Lines are clipped to the sheet. Top as for DrawCopy.
void DrawMarkers(TBitmap32 &Sheet, const TRect &Cell, TMarkerStyle Style, const TMarkerPlace &Place, int Top = 0);

// Where the copies of a sheet come from: the picture, or the copy already resampled to the cell
// size (then every copy is a plain pixel copy of it, blended where it has alpha).
struct TCopySource
{
    const TBitmap32 *Picture = nullptr;
    const TBitmap32 *CellCopy = nullptr; // optional
    // Print size: the copy resampled for the cells laid the other way round (optional). A cell
    // with its copy is drawn from the copy alone; a cell that turns the picture and has no copy
    // samples the picture through the turn (TBitmap32::DrawTurned).
    const TBitmap32 *OtherCellCopy = nullptr;
};

// Where the picture goes in a print-size cell and which part of it shows, for a picture of
// PictureWidth × PictureHeight already turned as the cell turns it. Crop: the whole cell, from
// the largest part of the cell's proportions around the crop centre (kept inside the picture);
// whole: the whole picture fitted in the middle of the cell.
struct TCellDrawing
{
    TRect Dst;
    TRect Src;
};
TCellDrawing PrintSizeCellDrawing(int PictureWidth, int PictureHeight, const TCopyCell &Cell,
                                  const TSheetGeometry &Geometry);
// The crop centre of Geometry in fractions of the picture as a cell shows it (turned or not).
void CropCentreFor(const TCopyCell &Cell, const TSheetGeometry &Geometry, double *X, double *Y);
// The crop centre after the picture shown cropped in Cell of Geometry (whose CropX and CropY are
// where it starts) was dragged by (Dx, Dy) sheet pixels: the picture follows the mouse, so the
// centre moves the other way, by the share of the picture a sheet pixel of the cell shows. It
// moves only where the picture is cropped and no further than the crop still fits, so a drag
// past the edge is not stored up. PictureWidth × PictureHeight: the picture upright. A picture
// shown whole, or nothing to measure, leaves the centre where it was.
void DragCropCentre(int PictureWidth, int PictureHeight, const TCopyCell &Cell, const TSheetGeometry &Geometry,
                    double Dx, double Dy, double *X, double *Y);

// Draws rows [Top, Top + Band.Height()) of a sheet of Geometry that holds its first Copies
// copies: the white paper, then each copy and its markers in the order they are placed, so the
// band has exactly the pixels of those rows of the whole sheet. Band is as wide as the sheet.
void DrawSheetBand(TBitmap32 &Band, int Top, const TSheetGeometry &Geometry, int Copies, const TCopySource &Source);

// A band of Rows rows of a sheet Width pixels wide, its pixels not yet set (DrawSheetBand sets
// them all). Empty when a side is below 1 or the memory cannot be had.
TBitmap32 NewSheetBand(int Width, int Rows);
