/*
 * Turns a user's request into layout input. It finds the formats file and matches a paper format
 * by exact or loosely typed name. It picks a default format and orientation, converts the
 * printer's strips to millimetre minimums, and grows a format by a borderless bleed.
 * MakeLayoutSettings ties these together: it copies the request's fields, maps the output to a
 * draw mode, adds bleed only when printing, and sets the margins from the request, with the
 * printer's strips as floors only for print output.
 */
#include "layout/JobRequest.h"

#include "platform/ProductIdentity.h"
#include "platform/UserFolders.h"

#include <QFileInfo>

#include <algorithm>

QString DialogFormatsFile()
{
    const QString folder = ProductDataFolder();
    // The per-user file is used only when the folder is known and the file already exists there.
    if (!folder.isEmpty() && QFileInfo(folder + QStringLiteral("PrintFormats.ini")).isFile())
        return folder + QStringLiteral("PrintFormats.ini");
    return DataFolder() + QStringLiteral("Resources/PrintFormats.ini");
}

const TPageFormat *FindPageFormat(const TPageFormatsManager &Formats, const QString &Name)
{
    // A blank or whitespace-only name never matches, not even a format whose name is equally
    // blank.
    if (Name.trimmed().isEmpty())
        return nullptr;
    for (const auto &f : Formats.Formats)
        if (f->FormatName == Name)
            return f.get();
    return nullptr;
}

namespace {

// A format name as a user may type it: letter case, blanks and the sign between two sizes do
// not count, and "inch" is "in".
QString LooseName(const QString &Name)
{
    QString loose;
    for (const QChar c : Name.toCaseFolded()) {
        if (c.isSpace())
            continue;
        // U+00D7, the multiplication sign, is folded to "x" so that "10×15" and "10x15" compare
        // equal.
        loose += c == QChar(0x00D7) ? QLatin1Char('x') : c;
    }
    // "inches" is tried before "inch" so that the longer suffix is cut. A digit must come before
    // it: "10x15inches" becomes "10x15in", and "8inch" becomes "8in".
    for (const QLatin1String inch : {QLatin1String("inches"), QLatin1String("inch")})
        if (loose.endsWith(inch) && loose.size() > inch.size() && loose.at(loose.size() - inch.size() - 1).isDigit()) {
            loose.chop(inch.size() - 2);
            break;
        }
    return loose;
}

// The loose name without the unit that ends it ("10x15cm" gives "10x15"); empty when it ends in
// no unit after a number.
QString WithoutUnit(const QString &Loose)
{
    for (const QLatin1String unit : {QLatin1String("cm"), QLatin1String("mm"), QLatin1String("in"), QLatin1String("px")})
        if (Loose.endsWith(unit) && Loose.size() > unit.size() && Loose.at(Loose.size() - unit.size() - 1).isDigit())
            return Loose.left(Loose.size() - unit.size());
    // The caller checks that the wanted name is not empty, so this empty result never matches.
    return QString();
}

} // namespace

std::vector<const TPageFormat *> MatchPageFormats(const TPageFormatsManager &Formats, const QString &Name)
{
    // An exact match is returned alone, even if other formats would also match loosely.
    if (const TPageFormat *exact = FindPageFormat(Formats, Name))
        return {exact};
    const QString wanted = LooseName(Name);
    std::vector<const TPageFormat *> same, unitLeftOut;
    if (wanted.isEmpty())
        return same;
    for (const auto &f : Formats.Formats) {
        if (f->FormatName.trimmed().isEmpty())
            continue;
        const QString loose = LooseName(f->FormatName);
        if (loose == wanted)
            same.push_back(f.get());
        else if (WithoutUnit(loose) == wanted)
            unitLeftOut.push_back(f.get());
    }
    // Loose matches of the whole name take priority; formats matched only with the unit left out
    // are returned only when there are none.
    return same.empty() ? unitLeftOut : same;
}

const TPageFormat *DefaultPageFormat(const TPageFormatsManager &Formats)
{
    const TPageFormat *first = nullptr;
    for (const auto &f : Formats.Formats) {
        if (f->FormatName.trimmed().isEmpty())
            continue;
        // The "A4" test is case-sensitive; the first such format in list order is taken.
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
    // A square picture gets Portrait.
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

double BorderlessBleedMm(const TJobRequest &Request)
{
    const TPrinterChoices &c = Request.PrinterChoices;
    // The bleed is limited to 0..MaxBleedMm, and it is 0 unless the print is borderless.
    return c.Borderless ? std::clamp(c.BleedMm, 0.0, MaxBleedMm) : 0.0;
}

TPageFormat WithBleed(const TPageFormat &Format, double BleedMm, int Dpi)
{
    TPageFormat grown = Format;
    double perMm = 1; // format units per millimetre
    switch (Format.PageUnits) {
    case puCm: perMm = 0.1; break;
    case puMm: perMm = 1; break;
    case puInc: perMm = 1 / 25.4; break;
    // Pixel formats use their own PageDpi and fall back to the job's Dpi when that is not
    // positive. For example, a 1 mm bleed grows a format in cm by 0.2 on each axis.
    case puPx: perMm = (Format.PageDpi > 0 ? Format.PageDpi : Dpi) / 25.4; break;
    }
    grown.PageWidth = Format.PageWidth + 2 * BleedMm * perMm;
    grown.PageHeight = Format.PageHeight + 2 * BleedMm * perMm;
    return grown;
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

    // The preview is never converted into the printer's profile.
    if (s.Mode != dpPreview)
        s.PrinterProfile = Request.PrinterChoices.Profile;
    TMarginField *fields[4] = {&s.MarginLeft, &s.MarginTop, &s.MarginRight, &s.MarginBottom};
    // Bleed applies only to printer output; previews and saved files keep the format's size.
    const double bleed = s.Mode == dpPrint ? BorderlessBleedMm(Request) : 0;
    if (bleed > 0 && s.Format)
        s.Format = WithBleed(*s.Format, bleed, Request.Dpi);
    if (s.Mode == dpPrint) {
        s.PrinterMargins = PrinterMargins;
        // As the dialog's margin fields: the printer's strip is each field's minimum (and its
        // value unless a larger one is asked for).
        const std::array<double, 4> minimums = MarginMinimumsMm(PrinterMargins, Request.Dpi);
        for (int m = 0; m < 4; ++m) {
            fields[m]->Minimum = minimums[m];
            // For example, a requested left margin of 3 mm with a 5 mm strip becomes 5. With a 1
            // mm bleed it becomes 6, while an unset margin over a zero strip stays 0.
            fields[m]->Value = std::max(Request.Margins[m].value_or(0.0), minimums[m]);
            // A margin keeps its width on the paper; an edge without one runs into the bleed.
            if (bleed > 0 && fields[m]->Value > 0)
                fields[m]->Value += bleed;
        }
    } else {
        // Outside printing the minimums stay 0, and unset margins are 0.
        for (int m = 0; m < 4; ++m)
            fields[m]->Value = Request.Margins[m].value_or(0.0);
    }
    return s;
}
