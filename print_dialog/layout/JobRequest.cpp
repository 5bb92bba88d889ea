/*
 * Turns a dialog job request into the settings that the sheet layout consumes. It locates the
 * print-formats file and picks a page format, either by exact name or as a default. Orientation
 * comes from the request or, if none is given, from the picture's shape. MakeLayoutSettings copies
 * the request fields, maps the output kind to a draw mode and, only when printing, raises each
 * margin to the printer's unprintable strip, converted from inches to millimetres.
 */
#include "print_dialog/layout/JobRequest.h"

#include "platform/ProductIdentity.h"
#include "platform/UserFolders.h"

#include <QFileInfo>

#include <algorithm>

QString DialogFormatsFile()
{
    // A PrintFormats.ini in the product data folder wins only if it exists as a regular file;
    // otherwise the copy under the resources folder is used, whether or not it exists.
    const QString folder = ProductDataFolder();
    if (!folder.isEmpty() && QFileInfo(folder + QStringLiteral("PrintFormats.ini")).isFile())
        return folder + QStringLiteral("PrintFormats.ini");
    return DataFolder() + QStringLiteral("Resources/PrintFormats.ini");
}

const TPageFormat *FindPageFormat(const TPageFormatsManager &Formats, const QString &Name)
{
    // A blank or whitespace-only name yields null, so a format whose name is empty is never
    // matched; other names must match exactly.
    if (Name.trimmed().isEmpty())
        return nullptr;
    for (const auto &f : Formats.Formats)
        if (f->FormatName == Name)
            return f.get();
    return nullptr;
}

const TPageFormat *DefaultPageFormat(const TPageFormatsManager &Formats)
{
    // The first format whose name contains "A4" wins; otherwise the first non-blank one. If every
    // name is blank or the list is empty, the result is null.
    const TPageFormat *first = nullptr;
    for (const auto &f : Formats.Formats) {
        if (f->FormatName.trimmed().isEmpty())
            continue;
        if (f->FormatName.contains(QStringLiteral("A4")))
            return f.get();
        if (!first)
            first = f.get();
    }
    return first;
}

TOrientation JobOrientation(const TJobRequest &Request, int PictureWidth, int PictureHeight)
{
    if (Request.Orientation)
        return *Request.Orientation;
    // An explicit request orientation overrides the picture. Equal sides count as Portrait:
    // 1000×1000 is not wider than high.
    return PictureWidth > PictureHeight ? TOrientation::Landscape : TOrientation::Portrait;
}

std::array<double, 4> MarginMinimumsMm(const TPrinterMargins &PrinterMargins, int Dpi)
{
    const float dpi = static_cast<float>(Dpi);
    const float inches[4] = {PrinterMargins.Left, PrinterMargins.Top, PrinterMargins.Right, PrinterMargins.Bottom};
    std::array<double, 4> mm{};
    for (int i = 0; i < 4; ++i)
        mm[i] = ConvertPageUnits(puInc, puMm, inches[i], dpi);
    return mm;
}

TLayoutSettings MakeLayoutSettings(const TJobRequest &Request, int PictureWidth, int PictureHeight,
                                   const TPrinterMargins &PrinterMargins)
{
    TLayoutSettings s;
    s.Format = Request.Format;
    s.Dpi = Request.Dpi;
    s.Orientation = JobOrientation(Request, PictureWidth, PictureHeight);
    s.Spacing = Request.Spacing;
    s.Copies = Request.Copies;
    s.Placement = Request.Placement;
    s.CopySize = Request.CopySize;
    s.CopyFit = Request.CopyFit;
    s.TurnCopies = Request.TurnCopies;
    s.CropX = Request.CropX;
    s.CropY = Request.CropY;
    s.MarkerStyle = Request.Markers;
    s.PictureWidth = PictureWidth;
    s.PictureHeight = PictureHeight;
    s.ScreenWidth = Request.ScreenWidth;
    switch (Request.Output) {
    case TJobOutput::Preview: s.Mode = dpPreview; break;
    case TJobOutput::Printer: s.Mode = dpPrint; break;
    case TJobOutput::File: s.Mode = dpSave; break;
    }

    TMarginField *fields[4] = {&s.MarginLeft, &s.MarginTop, &s.MarginRight, &s.MarginBottom};
    // Preview and file output ignore the printer's strips, and an unset margin becomes 0 mm.
    if (s.Mode == dpPrint) {
        s.PrinterMargins = PrinterMargins;
        // As the dialog's margin fields: the printer's strip is each field's minimum (and its
        // value unless a larger one is asked for).
        const std::array<double, 4> minimums = MarginMinimumsMm(PrinterMargins, Request.Dpi);
        for (int m = 0; m < 4; ++m) {
            fields[m]->Minimum = minimums[m];
            // For example, a request of 3 mm against a 4.2 mm strip gives 4.2, and an unset margin
            // also gives 4.2.
            fields[m]->Value = std::max(Request.Margins[m].value_or(0.0), minimums[m]);
        }
    } else {
        for (int m = 0; m < 4; ++m)
            fields[m]->Value = Request.Margins[m].value_or(0.0);
    }
    return s;
}
