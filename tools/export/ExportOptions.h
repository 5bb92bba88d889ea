#pragma once

#include "imaging/SheetWriters.h"
#include "layout/JobRequest.h"
#include "layout/PrintJobEntries.h"
#include "layout/LayoutSettings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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
    QString Picture;                       // the first picture
    QStringList Pictures;                  // every picture of the command line, in order
    QString JobFile;                       // --job FILE: the pictures and options of a JSON file
    // Several pictures (or --job): each entry a picture with its copies and print size; the
    // command line's --copies, --copy-size, --copy-fit, --turn and --crop-at are their defaults.
    std::vector<TJobEntry> Entries;
    TContactSheetChoice ContactSheet;      // --contact-sheet CxR, --caption PARTS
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

// One picture of a job file, with what it sets for itself; the rest comes from the options.
struct TJobFileEntry
{
    QString File;
    std::optional<int> Copies;
    std::optional<TPrintSize> Size;
    std::optional<TCopyFit> Fit;
    std::optional<double> CropX, CropY;
    std::optional<bool> Turn;
};

// The arguments a job file stands for: its options as command-line arguments (Command's own
// options win over the file's) and its pictures as Entries, relative names taken from the file's
// folder. False with a message naming the file and the place (the line and column of a syntax
// error, the key or picture of a bad value) for anything it cannot accept.
bool ReadExportJobFile(const QString &File, const QStringList &Command, QStringList *Arguments,
                       std::vector<TJobFileEntry> *Entries, QString *Error);

// The usage text printed by --help and after a usage error.
QString ExportUsage();
