#pragma once

#include "support/Geometry.h"
#include "layout/LayoutSettings.h"

#include <QString>

#include <vector>

// The sides a print size may have, in millimetres.
inline constexpr double MinPrintSizeMm = 10;
inline constexpr double MaxPrintSizeMm = 1600;

// The print sizes offered by name: photo sizes in cm and inches, wallet and ID photo sizes.
const std::vector<TPrintSize> &StandardPrintSizes();

// A size as the command line and the settings write it: "10x15cm", "3.5x5in", "35x45mm".
QString PrintSizeKey(const TPrintSize &Size);
// A size for people: "10 × 15 cm".
QString PrintSizeText(const TPrintSize &Size);
// Reads "WxH" followed by mm, cm or in (blanks and an "×" allowed). False with a one-line reason
// in Error for a missing or unknown unit, a side that is not a number, zero or negative, or
// outside MinPrintSizeMm to MaxPrintSizeMm.
bool ParsePrintSize(const QString &Text, TPrintSize *Size, QString *Error = nullptr);

// One cell of a sheet of print-size copies, relative to the block's top-left corner.
struct TPlannedCell
{
    TRect Rect;
    bool Turned = false; // laid the other way round from the size as given
};

// The cells of one sheet: the best of the plain grid of the size as given, the plain grid of the
// size turned and (with Turn) a grid of one orientation plus a strip of the other in what is
// left on its right or below it. Ties keep the plain grid (the size as given before the size
// turned); among mixed ones of equal count the first found wins: the size as given as the grid
// before the size turned, a strip on the right before one below, the smaller grid first. Cells in
// reading order (top to bottom, left to right); no cells when not even one fits.
struct TCellPlan
{
    std::vector<TPlannedCell> Cells;
    int BlockWidth = 0;
    int BlockHeight = 0;
};
TCellPlan PlanCopyCells(int AreaWidth, int AreaHeight, int CellWidth, int CellHeight, int Spacing, bool Turn);
