#pragma once

#include "imaging/SheetWriters.h"
#include "layout/JobRequest.h"
#include "layout/LayoutSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

// Exit statuses of orvoprint-export; scripts tell the failures apart by them.
enum TExportStatus : int {
    esOk = 0,
    esUsage = 2,       // unknown option, value out of range, unknown paper format
    esPicture = 3,     // the picture cannot be loaded
    esOutput = 4,      // the output cannot be written
    esPrint = 5,       // printing failed
    esInterrupted = 130,
};

// The command line of orvoprint-export, as given; defaults are applied when it runs, because
// some depend on the picture or the printer.
struct TExportOptions
{
    QString Picture;
    QString Output;                        // -o FILE
    bool Print = false;                    // --print [QUEUE]
    QString Queue;                         // empty: the system's default printer
    std::optional<TSheetFileType> Type;    // --type; else from the output's extension
    int Quality = 100;                     // --quality, JPEG only
    bool QualityGiven = false;             // --quality was on the command line
    QString Format;                        // --format NAME; empty: the first with "A4", else the first
    QString FormatsFile;                   // --formats-file; empty: the one the dialog reads
    int Dpi = 300;                         // --dpi
    std::optional<TOrientation> Orientation; // --orientation; else from the picture
    std::optional<double> Margins[4];      // --margins, millimetres, left top right bottom
    double Spacing = 5;                    // --spacing, millimetres
    int Copies = 1;                        // --copies
    TMarkerStyle Markers = TMarkerStyle::None;  // --markers
    TPlacement Placement = TPlacement::Fit;     // --placement
    std::optional<TPrintSize> CopySize;    // --copy-size WxH{mm|cm|in}; sets the print-size placement
    TCopyFit CopyFit = TCopyFit::Crop;     // --copy-fit crop|whole
    bool Turn = true;                      // --turn auto|never
    double CropX = 0.5, CropY = 0.5;       // --crop-at X,Y
    // The printer's own options (--print only): --media-type, --print-quality, --tray,
    // --option NAME=VALUE for anything else the queue lists, and --borderless [BLEED_MM].
    TPrinterChoices PrinterChoices;
    QString PrinterProfile;                // --printer-profile FILE; --intent and --no-bpc go
                                           // into PrinterChoices.Profile
    bool DryRun = false;
    bool Quiet = false;
    bool ListFormats = false;
    bool ListPrinters = false;
    bool Details = false;                  // --details: each printer's options with --list-printers
    bool Help = false;
};

// Reads the arguments (without the program name). False with a one-line message in Error for
// anything it cannot accept, among them an empty value, an output option given twice with
// different values (-o, --type, the queue of --print) and --quality for anything but JPEG. "--print" takes the next argument as its queue only when that
// argument is not an option and another plain argument (the picture) is also given, so both
// "--print pic.jpg" and "pic.jpg --print Office" read as meant; "--print=QUEUE" always works.
bool ParseExportArguments(const QStringList &Arguments, TExportOptions *Options, QString *Error);

// The usage text printed by --help and after a usage error.
QString ExportUsage();
