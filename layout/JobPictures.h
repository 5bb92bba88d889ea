#pragma once

#include "layout/DrawEntriesJob.h"
#include "layout/PrintJobEntries.h"

#include <QSize>
#include <QString>

#include <vector>

// The pictures of a job as the print dialog builds it up: each an entry (copies, print size, fit,
// crop) with the picture's upright size as it was read, in the order the user put them.
class TJobPictures
{
public:
    int Count() const { return int(FEntries.size()); }
    bool Empty() const { return FEntries.empty(); }
    const std::vector<TJobEntry> &Entries() const { return FEntries; }
    const std::vector<QSize> &Sizes() const { return FSizes; }
    const TJobEntry &Entry(int Index) const { return FEntries[size_t(Index)]; }
    TJobEntry &Entry(int Index) { return FEntries[size_t(Index)]; }
    QSize Size(int Index) const { return FSizes[size_t(Index)]; }

    // The index of File in the list (the same file by its absolute path), -1 when it is not.
    int IndexOf(const QString &File) const;
    // Appends Entry; false (and nothing added) for a file the list holds already, or a size
    // without pixels.
    bool Append(const TJobEntry &Entry, QSize Size);
    // Replaces the entry at Index (a picture read again), keeping its place.
    void Replace(int Index, const TJobEntry &Entry, QSize Size);
    bool Remove(int Index);
    // Moves the entry at From so that it ends up at index To; false when either is outside.
    bool Move(int From, int To);
    void Clear();

private:
    std::vector<TJobEntry> FEntries;
    std::vector<QSize> FSizes;
};

// Plan laid out again for a preview Width pixels wide: every length scaled as the sheet is (the
// edges of each rectangle rounded, so cells that touch keep touching), the resolution too, so
// captions keep their size on the sheet. The cells and the pictures in them stay as planned.
TEntriesPlan ScaleEntriesPlan(const TEntriesPlan &Plan, int Width);

// The resolution each entry's picture prints at on Plan's sheets, in pixels per inch: for every
// cell, the picture pixels across the area it fills over that area's inches (the lower of the two
// directions, the picture turned as the cell shows it); the lowest of the entry's cells. 0 for
// an entry on no sheet. Sizes: each picture's upright size, in entry order.
std::vector<double> EntryResolutions(const TEntriesPlan &Plan, const std::vector<QSize> &Sizes);

// The cell of Plan's sheet Sheet (its index in the sheet's cells) that holds the point (X, Y) in
// the plan's sheet pixels; -1 for a point on no cell, or a sheet the plan does not have.
int EntryCellAt(const TEntriesPlan &Plan, int Sheet, double X, double Y);

// The picture in cell Cell of Plan's sheet Sheet (a plan of Pictures' entries, in the pixels the
// drag is measured in) dragged by (Dx, Dy): its entry's crop centre follows as DragCropCentre
// says for that cell, and every other entry's stays. The entry whose crop moved, or -1 when
// nothing moved: no such cell, an index sheet, a picture shown whole, or the crop at its edge.
int DragEntryCrop(TJobPictures &Pictures, const TEntriesPlan &Plan, int Sheet, int Cell, double Dx, double Dy);

// Crop marks of a list's sheets that are lost on paper, and whose they are.
struct TEntryMarksCut
{
    TMarkersCut Cut = TMarkersCut::None;
    int Entry = -1; // the one entry whose marks are lost; -1 when they are several entries'
};
// As MarkersCutOff, over every sheet of Plan (laid out as saved, at the output resolution): marks
// beyond the paper's edge first, else marks in the Strips a printer cannot print. An index sheet
// has no marks.
TEntryMarksCut EntryMarksCutOff(const TEntriesPlan &Plan, const TPrinterMargins &Strips);

// Crop marks of Plan's sheets that run into another copy, further than that copy's edge row or
// column (where a shared cut line lies when copies touch): on a sheet of mixed sizes a copy's
// outer side may face another copy a little more than the spacing away, closer than a mark is
// long. Any: there are such marks; Entry: the one entry whose marks they are, -1 for several.
struct TEntryMarksOver
{
    bool Any = false;
    int Entry = -1;
};
TEntryMarksOver EntryMarksOverCopies(const TEntriesPlan &Plan);
