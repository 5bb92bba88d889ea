#pragma once

#include "layout/LayoutSettings.h"
#include "layout/MixedSizePacker.h"

#include <QString>

#include <vector>

// A job of several pictures: each entry one picture with its own copies and print size.
struct TJobEntry
{
    QString Picture; // the file
    int Copies = 1;
    TPrintSize Size;
    TCopyFit Fit = TCopyFit::Crop;
    double CropX = 0.5, CropY = 0.5; // the crop's centre in fractions of the picture
    bool Turn = true;                // cells may be laid either way round, the picture turned to them
};

// What is wrong with a list of entries, and which entry (-1 for the list).
enum class TJobEntriesProblem : int {
    None = 0,
    Empty,          // no entries
    NoPicture,      // an entry names no file
    Copies,         // copies below 1 or above MaxCopies
    NoSize,         // a print size without width or height, or beyond MaxPrintSizeMm
    CropOutside,    // a crop centre outside 0 to 1
    TooManyCopies,  // more copies in the whole job than MaxJobCopies
};
struct TJobEntriesCheck
{
    TJobEntriesProblem Problem = TJobEntriesProblem::None;
    int Entry = -1;
    bool Ok() const { return Problem == TJobEntriesProblem::None; }
};

// The most copies one job lays out, all entries together: a few hundred pictures with a few
// copies each, while a slip (a copy count typed into the wrong field) cannot start a job of
// hundreds of thousands of cells.
inline constexpr int MaxJobCopies = 20000;

TJobEntriesCheck CheckJobEntries(const std::vector<TJobEntry> &Entries);

// A print size as whole sheet pixels at Dpi, rounded as every other length; 0 for a side that
// is no length.
int PrintSizePixels(double Side, TPageUnits Unit, int Dpi);

// The packer's entries for Entries at Dpi, in the same order.
std::vector<TPackEntry> PackEntriesFor(const std::vector<TJobEntry> &Entries, int Dpi);
