#pragma once

#include "imaging/SheetWriters.h"
#include "page_formats/OrvoPageFormatManager.h"
#include "layout/ContactSheet.h"
#include "layout/LayoutSettings.h"

#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <vector>

// The print dialog lists the paper formats of this group.
inline constexpr int DialogFormatGroup = 6;

// The formats file the dialog reads: the per-user copy in the product's data folder when it
// exists, else the shipped "Resources/PrintFormats.ini" in the data folder (DataFolder). Looked up
// without creating the per-user folder.
QString DialogFormatsFile();

// The format called Name (exact match), or null. Formats without a name cannot be picked:
// they are never found nor chosen.
const TPageFormat *FindPageFormat(const TPageFormatsManager &Formats, const QString &Name);
// The formats a typed name may mean: the one called exactly Name; else those whose names differ
// from it only in letter case, blanks and the sign between two sizes ("x" or "×"), a unit after
// the sizes allowed to be left out ("10x15" means "10 × 15 cm", "a4" means "A4"). More than one:
// the name is ambiguous. Empty when nothing matches; nameless formats never do.
std::vector<const TPageFormat *> MatchPageFormats(const TPageFormatsManager &Formats, const QString &Name);
// The format a new layout starts with: the first named one whose name contains "A4", else the
// first named one; null when there are none.
const TPageFormat *DefaultPageFormat(const TPageFormatsManager &Formats);

// Where the sheets of a job go.
enum class TJobOutput {
    Preview, // scaled sheets for the screen
    Printer, // the printable area of a printer's paper
    File,    // a PDF, TIFF, PNG or JPEG save over the whole paper
};

// The printer's own options a print asks for, by the print server's names and values ("media-type"
// = "photographic-glossy"); an empty value leaves the queue's default.
struct TPrinterChoices
{
    QString MediaType; // media-type
    QString Quality;   // print-quality: draft, normal or high
    QString Tray;      // media-source
    QString ColorMode; // print-color-mode
    QList<QPair<QString, QString>> Other; // any other option the queue lists, name and value
    // The paper's borderless size, no margin minimums, and the sheet larger than the paper by
    // BleedMm on every side (0 to 3), so that copies at the edge run past it.
    bool Borderless = false;
    double BleedMm = 1;
    // The printer's profile for its paper, the intent and black-point compensation: the sheets
    // are converted into it and the printer is told not to convert them again.
    TOutputConversion Profile;
    // The dialog's printer profile for each media type ("" the queue's default paper): its file,
    // intent and black-point compensation. The job's Profile is read from the one of MediaType.
    struct TProfileFile
    {
        QString File;
        TRenderingIntent Intent = TRenderingIntent::RelativeColorimetric;
        bool Bpc = true;
    };
    std::map<QString, TProfileFile> ProfileFiles;
    // No option of the queue's is asked for (borderless and profile aside).
    bool Empty() const
    {
        return MediaType.isEmpty() && Quality.isEmpty() && Tray.isEmpty() && ColorMode.isEmpty() && Other.isEmpty();
    }
};

// What the user asked for, from the dialog's controls or the command line. The rules that turn
// it into a layout (the orientation a picture suggests, the printer's strips as margin minimums)
// are applied by MakeLayoutSettings, so both front ends agree.
struct TJobRequest
{
    std::optional<TPageFormat> Format;         // none: nothing is laid out
    std::optional<TOrientation> Orientation;   // none: landscape for a picture wider than high
    int Dpi = 300;                             // one of DpiValues
    std::array<std::optional<double>, 4> Margins; // left, top, right, bottom in mm; none: 0 or the printer's strip
    double Spacing = 5;                        // mm
    int Copies = 1;
    TMarkerStyle Markers = TMarkerStyle::None;
    TPlacement Placement = TPlacement::Fit;
    // Print-size placement: the cell size, how the picture fills it, turning, the crop's centre.
    TPrintSize CopySize{10, 15, puCm};
    TCopyFit CopyFit = TCopyFit::Crop;
    bool TurnCopies = true;
    double CropX = 0.5, CropY = 0.5;
    // A job of several pictures laid out as an index sheet: every picture once, whole, with a
    // caption, in a grid. Not active: each picture's copies at its print size.
    TContactSheetChoice ContactSheet;

    TJobOutput Output = TJobOutput::File;
    int ScreenWidth = 1920;                    // preview: the width the sheet is scaled to
    QString Queue;                             // printer: empty for the current printer
    TPrinterChoices PrinterChoices;            // printer: its own options
    QString OutputFile;                        // file: the (first) file name
    TSheetFileType FileType = TSheetFileType::Pdf;
    int Quality = 100;                         // file: JPEG quality
};

// The orientation of a job: the requested one, else landscape for a picture wider than high.
TOrientation JobOrientation(const TJobRequest &Request, int PictureWidth, int PictureHeight);

// The printer's unprintable strips (inches) as margin field minimums in mm, left, top, right,
// bottom, at the job's resolution.
std::array<double, 4> MarginMinimumsMm(const TPrinterMargins &PrinterMargins, int Dpi);

// A borderless print's bleed in millimetres (BleedMm within 0 to MaxBleedMm); 0 otherwise.
inline constexpr double MaxBleedMm = 3;
double BorderlessBleedMm(const TJobRequest &Request);
// Format grown by BleedMm on every side, in its own units (pixels at its resolution, else Dpi).
TPageFormat WithBleed(const TPageFormat &Format, double BleedMm, int Dpi);

// The layout settings of a request for a picture of the given size. PrinterMargins are those of
// the printer in the job's orientation; they count only when the output is a printer, where each
// margin is at least the printer's strip on that side.
TLayoutSettings MakeLayoutSettings(const TJobRequest &Request, int PictureWidth, int PictureHeight,
                                   const TPrinterMargins &PrinterMargins = {});
