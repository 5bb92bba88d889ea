#pragma once

#include "imaging/ColorProfile.h"
#include "page_formats/OrvoPageFormatManager.h"

#include <cstdint>
#include <optional>

// What a layout run is for. The numbers are those the dialog passes around; keep them.
enum TDrawPagesMode : uint8_t {
    dpPreview = 0, // whole paper format, scaled to the screen width
    dpPrint = 1,   // the printer's printable area only, at the output resolution
    dpSave = 2,    // whole paper format at the output resolution
};

// Output resolutions offered by the resolution list, indexed by its selection.
inline constexpr int DpiValues[3] = {200, 300, 600};

// The resolution for a selection of the resolution list; an index out of range gives 300 dpi,
// the middle entry, rather than an undefined read.
constexpr int DpiFromIndex(int Index)
{
    return Index >= 0 && Index < 3 ? DpiValues[Index] : 300;
}

// How the copies sit on a sheet; the numbers are the order of the dialog's placement list and
// the values stored in the settings.
enum class TPlacement : int {
    TopLeft = 0, // natural size in a grid from the top-left corner of the printable area
    Fill = 1,    // one copy filling the printable area, cropped to its proportions
    Fit = 2,     // one copy as large as fits, proportions kept, centred
    Stretch = 3, // one copy stretched over the printable area
    Center = 4,  // one copy at natural size in the middle
    PrintSize = 5, // copies at a chosen print size, as many per sheet as fit
};

// How the picture fills a cell of the print-size placement.
enum class TCopyFit : int {
    Crop = 0,  // the cell is covered, the overhang cut away
    Whole = 1, // the whole picture fitted inside, paper around it
};

// A print size: width and height in one unit (mm, cm or inches). The pair is unordered: the
// layout lays a cell either way round, whichever fits more.
struct TPrintSize
{
    double Width = 0;
    double Height = 0;
    TPageUnits Unit = puCm;
    friend bool operator==(const TPrintSize &, const TPrintSize &) = default;
};

// Crop markers drawn around each copy, in the order of the dialog's list.
enum class TMarkerStyle : int {
    None = 0,
    Normal = 1,  // short marks on the outer sides of the block of copies
    Crosses = 2, // a cross at every copy corner
    Lines = 3,   // the copy's edges extended through the spacing
};

// Sheet orientation, in the order of the dialog's list.
enum class TOrientation : int {
    Landscape = 0,
    Portrait = 1,
};

// The copy count the dialog offers is 1 to 99; the layout refuses more (a typing slip on the command
// line must not start a job of millions of sheets).
inline constexpr int MaxCopies = 99;

// The current printer's unprintable margins, in inches.
struct TPrinterMargins
{
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
};

// One margin field of the dialog, in millimetres: its value and its minimum (the printer's
// unprintable margin on that side, 0 until a printer was applied).
struct TMarginField
{
    double Value = 0;
    double Minimum = 0;
};

// Everything one layout run reads, filled from the dialog's controls or from the command line.
struct TLayoutSettings
{
    // The selected paper format; no value means no selection, and then nothing is laid out.
    // Its PageDpi is ignored: the layout works at Dpi (the dialog sets the format's PageDpi to it).
    std::optional<TPageFormat> Format;
    int Dpi = 300;                  // one of DpiValues
    TOrientation Orientation = TOrientation::Portrait;
    TMarginField MarginLeft, MarginTop, MarginRight, MarginBottom; // millimetres
    double Spacing = 5;             // millimetres, between copies in both directions
    int Copies = 1;                 // N; 0 or less places nothing, more than MaxCopies is refused
    TPlacement Placement = TPlacement::TopLeft;
    TMarkerStyle MarkerStyle = TMarkerStyle::None;
    int PictureWidth = 0;           // the picture as decoded, in pixels (natural copy size)
    int PictureHeight = 0;
    TDrawPagesMode Mode = dpPreview;
    int ScreenWidth = 1920;         // preview only: the sheet is scaled to this width
    TPrinterMargins PrinterMargins; // print only
    // Print-size placement only: the cell's size, how the picture fills it, whether cells and
    // pictures may be turned, and the crop's centre in fractions of the picture (0 to 1).
    TPrintSize CopySize;
    TCopyFit CopyFit = TCopyFit::Crop;
    bool TurnCopies = true;
    double CropX = 0.5;
    double CropY = 0.5;
    // Print and save: a printer's profile the picture is converted into (then every sheet is in
    // the printer's space, and outputs that carry a profile carry that one).
    TOutputConversion PrinterProfile;
};
