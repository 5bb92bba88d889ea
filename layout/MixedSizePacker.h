#pragma once

#include "support/Geometry.h"

#include <vector>

// Copies of several sizes packed onto sheets of one printable area.

// The copies of one entry of a job: their cell size in sheet pixels, how many, and whether a
// cell may be laid the other way round.
struct TPackEntry
{
    int CellWidth = 0;
    int CellHeight = 0;
    int Copies = 0;
    bool MayTurn = true;
};

// One copy's cell on its sheet, in pixels from the printable area's top-left corner.
struct TPackedCell
{
    int Entry = 0; // index into the entries
    int Copy = 0;  // which copy of that entry, from 0
    TRect Rect;
    bool CellTurned = false; // laid the other way round from the entry's size as given
};

struct TPackedSheet
{
    std::vector<TPackedCell> Cells; // in entry order, and each entry's copies in order
};

struct TPackResult
{
    std::vector<TPackedSheet> Sheets;
    // The first entry whose cell fits on no sheet (nothing is packed then), or -1.
    int TooLarge = -1;
};

// Packs the copies of Entries onto sheets of AreaWidth × AreaHeight pixels with Spacing between
// neighbouring cells. The copies are taken in entry order: each sheet holds the next copies in
// that order, as many as it can, so an entry's copies never come before an earlier entry's. A
// sheet of copies of one size is that size's best arrangement (PlanCopyCells), so no sheet holds
// fewer than the size alone would get; a sheet of several sizes is packed largest first. The
// block of cells is centred in the area.
TPackResult PackMixedSizes(int AreaWidth, int AreaHeight, int Spacing, const std::vector<TPackEntry> &Entries);
