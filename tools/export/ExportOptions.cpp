#include "tools/export/ExportOptions.h"

#include "layout/PrintSizes.h"

#include <cmath>

namespace {

// A value list option: the accepted words in the order of the enumeration's values.
template <typename E>
bool PickWord(const QString &Value, const QStringList &Words, E *Choice)
{
    const qsizetype i = Words.indexOf(Value.toLower());
    if (i < 0)
        return false;
    *Choice = static_cast<E>(i);
    return true;
}

bool ParseNumber(const QString &Text, double *Value)
{
    bool ok = false;
    const double v = Text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *Value = v;
    return true;
}

QString Quoted(const QString &Text)
{
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

} // namespace

QString ExportUsage()
{
    return QStringLiteral(
        "Usage: orvoprint-export PICTURE (-o FILE | --print [QUEUE]) [OPTION...]\n"
        "       orvoprint-export --list-formats [--formats-file FILE]\n"
        "       orvoprint-export --list-printers [--details]\n"
        "\n"
        "Lays out copies of PICTURE on sheets of paper and saves or prints them.\n"
        "\n"
        "Output:\n"
        "  -o, --output FILE       save to FILE; PNG and JPEG give one file per sheet\n"
        "                          (FILE, then FILE_2, FILE_3 ... before the extension)\n"
        "  --print [QUEUE]         print on QUEUE (default: the default printer)\n"
        "  --type TYPE             %1 (default: from FILE's extension)\n"
        "  --quality Q             JPEG quality 100, 90, 80 or 65 (default 100)\n"
        "\n"
        "Printer options (with --print; --list-printers --details shows what each printer takes):\n"
        "  --media-type TYPE       the paper's kind, as the printer names it (photographic-glossy ...)\n"
        "  --print-quality Q       draft, normal or high\n"
        "  --tray TRAY             the tray the paper comes from (media-source)\n"
        "  --option NAME=VALUE     any other option the printer lists (print-color-mode=monochrome);\n"
        "                          may be given more than once\n"
        "  --borderless [BLEED_MM] the paper's borderless size, no margin minimums, and the sheet\n"
        "                          BLEED_MM larger than the paper on every side (0 to 3, default\n"
        "                          1), so that copies at the edge leave no white line\n"
        "\n"
        "Colour (printing, and files for a lab or a RIP):\n"
        "  --printer-profile FILE  the ICC profile of the printer and its paper: the sheets are\n"
        "                          converted to it (files carry it; the printer is told not to\n"
        "                          convert again)\n"
        "  --intent INTENT         perceptual, relative, saturation or absolute (default relative)\n"
        "  --no-bpc                without black-point compensation\n"
        "\n"
        "Layout:\n"
        "  --format NAME           paper format (default: the first A4 format; see --list-formats)\n"
        "                          matched loosely: a4, 10x15, \"10 x 15 cm\" find \"10 \u00d7 15 cm\"\n"
        "  --formats-file FILE     paper formats file (default: the one the print dialog uses)\n"
        "  --dpi DPI               200, 300 or 600 dots per inch (default 300)\n"
        "  --orientation O         landscape or portrait (default: landscape for a wide picture)\n"
        "  --margins L,T,R,B       margins in millimetres (default 0; when printing, at least\n"
        "                          the printer's unprintable strips)\n"
        "  --spacing MM            space between copies in millimetres (default 5)\n"
        "  --copies N              1 to 99 copies (default 1)\n"
        "  --markers STYLE         crop marks: none, normal, crosses or lines (default none)\n"
        "  --placement P           top-left (natural size, as many per sheet as fit), fill (crop\n"
        "                          to the area), fit (largest whole copy), stretch, center\n"
        "                          (natural size in the middle) or print-size (needs --copy-size)\n"
        "                          (default fit)\n"
        "\n"
        "Copies at a print size:\n"
        "  --copy-size WxHUNIT     each copy WxH millimetres, centimetres or inches, as 10x15cm,\n"
        "                          4x6in or 35x45mm; as many per sheet as fit, the block centred\n"
        "                          in the printable area; implies --placement print-size\n"
        "  --copy-fit FIT          crop (the copy is covered, the overhang cut away) or whole\n"
        "                          (the whole picture fitted, paper around it) (default crop)\n"
        "  --turn T                auto: cells laid either way round for the most copies (upright\n"
        "                          and turned mixed where that fits more) and the picture turned\n"
        "                          by 90 degrees to each cell; never: cells as given, picture\n"
        "                          upright (default auto)\n"
        "  --crop-at X,Y           where the crop is centred, in fractions of the picture's width\n"
        "                          and height from 0 to 1 (default 0.5,0.5, the middle)\n"
        "\n"
        "Other:\n"
        "  --dry-run               print the layout as JSON and write nothing; \"per_sheet\" is\n"
        "                          the copies a sheet holds, \"cells\" the first sheet's copies\n"
        "                          as [x, y, width, height, turned] in sheet pixels (turned: the\n"
        "                          picture is turned by 90 degrees in that copy)\n"
        "  --quiet                 no progress bar and no list of what was written\n"
        "  --list-formats          list the paper formats\n"
        "  --list-printers         list the printers, the default one marked; with --details\n"
        "                          also each printer's paper sizes and options with their values\n"
        "  -h, --help              show this help\n"
        "\n"
        "Exit status: 0 done, 2 usage, 3 picture cannot be loaded, 4 output cannot be written,\n"
        "5 printing failed, 130 interrupted by Ctrl-C (143 SIGTERM, 129 SIGHUP).\n")
        .arg(SheetFormatTypeNames());
}

bool ParseExportArguments(const QStringList &Arguments, TExportOptions *Options, QString *Error)
{
    TExportOptions o;
    QStringList plain;
    int queueCandidate = -1; // index in plain of the argument right after a bare --print
    QString typeValue;       // --type as given, for the message about two types
    bool placementGiven = false;
    QString printSizeOption; // the last of --copy-fit, --turn, --crop-at given
    QString printerOption;   // the last printer option given
    bool noBpc = false;
    bool intentGiven = false;

    auto fail = [Error](const QString &Message) {
        if (Error)
            *Error = Message;
        return false;
    };

    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        const QString arg = Arguments[i];
        if (arg == QLatin1String("--")) {
            for (++i; i < Arguments.size(); ++i)
                plain << Arguments[i];
            break;
        }
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            plain << arg;
            continue;
        }
        QString name = arg;
        QString value;
        bool hasValue = false;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            hasValue = true;
        }
        // Options that take no value.
        if (name == QLatin1String("--print")) {
            o.Print = true;
            if (hasValue) {
                if (value.isEmpty())
                    return fail(QStringLiteral("Option --print= needs a printer name"));
                if (!o.Queue.isEmpty() && o.Queue != value)
                    return fail(QStringLiteral("Two printers given: %1 and %2").arg(Quoted(o.Queue), Quoted(value)));
                o.Queue = value;
            } else if (i + 1 < Arguments.size() && !Arguments[i + 1].startsWith(QLatin1Char('-'))) {
                queueCandidate = int(plain.size());
                plain << Arguments[++i];
            }
            continue;
        }
        if (name == QLatin1String("--borderless")) {
            o.PrinterChoices.Borderless = true;
            printerOption = name;
            // The bleed is optional: a number right after the option is it.
            double bleed = 0;
            if (!hasValue && i + 1 < Arguments.size() && ParseNumber(Arguments[i + 1], &bleed)) {
                value = Arguments[++i];
                hasValue = true;
            }
            if (hasValue) {
                if (!ParseNumber(value, &bleed) || bleed < 0 || bleed > 3)
                    return fail(QStringLiteral("The bleed must be from 0 to 3 millimetres, not %1").arg(Quoted(value)));
                o.PrinterChoices.BleedMm = bleed;
            }
            continue;
        }
        const struct { const char *Name; bool *Flag; } flags[] = {
            {"--dry-run", &o.DryRun},         {"--quiet", &o.Quiet},
            {"--list-formats", &o.ListFormats}, {"--list-printers", &o.ListPrinters},
            {"--details", &o.Details},       {"--no-bpc", &noBpc},
            {"--help", &o.Help},             {"-h", &o.Help},
        };
        bool isFlag = false;
        for (const auto &f : flags)
            if (name == QLatin1String(f.Name)) {
                if (hasValue)
                    return fail(QStringLiteral("Option %1 takes no value").arg(name));
                *f.Flag = true;
                isFlag = true;
            }
        if (isFlag)
            continue;

        static const char *const valued[] = {"-o", "--output", "--type", "--quality", "--format", "--formats-file",
                                             "--dpi", "--orientation", "--margins", "--spacing", "--copies",
                                             "--markers", "--placement", "--copy-size", "--copy-fit", "--turn",
                                             "--crop-at", "--media-type", "--print-quality", "--tray", "--option",
                                             "--printer-profile", "--intent"};
        bool known = false;
        for (const char *v : valued)
            known = known || name == QLatin1String(v);
        if (!known)
            return fail(QStringLiteral("Unknown option %1").arg(Quoted(arg)));
        if (!hasValue) {
            if (i + 1 >= Arguments.size())
                return fail(QStringLiteral("Option %1 needs a value").arg(name));
            value = Arguments[++i];
        }

        if (name == QLatin1String("-o") || name == QLatin1String("--output")) {
            if (value.isEmpty())
                return fail(QStringLiteral("Option -o needs a file name"));
            // The last of two outputs silently winning would leave the first one's reader waiting.
            if (!o.Output.isEmpty() && o.Output != value)
                return fail(QStringLiteral("Two outputs given: %1 and %2").arg(Quoted(o.Output), Quoted(value)));
            o.Output = value;
        } else if (name == QLatin1String("--type")) {
            const TSheetFormat *format = SheetFormatByTypeName(value);
            if (!format)
                return fail(QStringLiteral("Unknown type %1 (%2)").arg(Quoted(value), SheetFormatTypeNames()));
            if (o.Type && *o.Type != format->Id)
                return fail(QStringLiteral("Two file types given: %1 and %2").arg(Quoted(typeValue), Quoted(value)));
            o.Type = format->Id;
            typeValue = value;
        } else if (name == QLatin1String("--quality")) {
            bool ok = false;
            const int q = value.toInt(&ok);
            if (!ok || (q != 100 && q != 90 && q != 80 && q != 65))
                return fail(QStringLiteral("Quality must be 100, 90, 80 or 65, not %1").arg(Quoted(value)));
            o.Quality = q;
            o.QualityGiven = true;
        } else if (name == QLatin1String("--format")) {
            if (value.trimmed().isEmpty())
                return fail(QStringLiteral("Option --format needs a paper format name"));
            o.Format = value;
        } else if (name == QLatin1String("--formats-file")) {
            if (value.isEmpty())
                return fail(QStringLiteral("Option --formats-file needs a file name"));
            o.FormatsFile = value;
        } else if (name == QLatin1String("--dpi")) {
            bool ok = false;
            const int d = value.toInt(&ok);
            if (!ok || (d != 200 && d != 300 && d != 600))
                return fail(QStringLiteral("Resolution must be 200, 300 or 600, not %1").arg(Quoted(value)));
            o.Dpi = d;
        } else if (name == QLatin1String("--orientation")) {
            TOrientation v = TOrientation::Portrait;
            if (!PickWord(value, {QStringLiteral("landscape"), QStringLiteral("portrait")}, &v))
                return fail(QStringLiteral("Orientation must be landscape or portrait, not %1").arg(Quoted(value)));
            o.Orientation = v;
        } else if (name == QLatin1String("--margins")) {
            const QStringList parts = value.split(QLatin1Char(','));
            if (parts.size() != 4)
                return fail(QStringLiteral("Margins must be four numbers LEFT,TOP,RIGHT,BOTTOM in millimetres, not %1")
                                .arg(Quoted(value)));
            for (int m = 0; m < 4; ++m) {
                double v = 0;
                if (!ParseNumber(parts[m], &v))
                    return fail(QStringLiteral("Margin %1 is not a number").arg(Quoted(parts[m])));
                if (v < 0)
                    return fail(QStringLiteral("Margins cannot be negative (%1)").arg(parts[m].trimmed()));
                if (v > 10000)
                    return fail(QStringLiteral("Margin %1 mm is larger than any paper").arg(parts[m].trimmed()));
                o.Margins[m] = v;
            }
        } else if (name == QLatin1String("--spacing")) {
            double v = 0;
            if (!ParseNumber(value, &v))
                return fail(QStringLiteral("Spacing %1 is not a number").arg(Quoted(value)));
            if (v < 0)
                return fail(QStringLiteral("Spacing cannot be negative (%1)").arg(value));
            if (v > 10000)
                return fail(QStringLiteral("Spacing %1 mm is larger than any paper").arg(value));
            o.Spacing = v;
        } else if (name == QLatin1String("--copies")) {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1 || n > 99)
                return fail(QStringLiteral("Copies must be a whole number from 1 to 99, not %1").arg(Quoted(value)));
            o.Copies = n;
        } else if (name == QLatin1String("--markers")) {
            if (!PickWord(value, {QStringLiteral("none"), QStringLiteral("normal"), QStringLiteral("crosses"),
                                  QStringLiteral("lines")}, &o.Markers))
                return fail(QStringLiteral("Markers must be none, normal, crosses or lines, not %1").arg(Quoted(value)));
        } else if (name == QLatin1String("--placement")) {
            if (!PickWord(value, {QStringLiteral("top-left"), QStringLiteral("fill"), QStringLiteral("fit"),
                                  QStringLiteral("stretch"), QStringLiteral("center"), QStringLiteral("print-size")},
                          &o.Placement))
                return fail(QStringLiteral("Placement must be top-left, fill, fit, stretch, center or print-size, not %1")
                                .arg(Quoted(value)));
            placementGiven = true;
        } else if (name == QLatin1String("--copy-size")) {
            TPrintSize size;
            QString why;
            if (!ParsePrintSize(value, &size, &why))
                return fail(why);
            o.CopySize = size;
        } else if (name == QLatin1String("--copy-fit")) {
            if (!PickWord(value, {QStringLiteral("crop"), QStringLiteral("whole")}, &o.CopyFit))
                return fail(QStringLiteral("Copy fit must be crop or whole, not %1").arg(Quoted(value)));
            printSizeOption = name;
        } else if (name == QLatin1String("--turn")) {
            int turn = 0;
            if (!PickWord(value, {QStringLiteral("auto"), QStringLiteral("never")}, &turn))
                return fail(QStringLiteral("Turn must be auto or never, not %1").arg(Quoted(value)));
            o.Turn = turn == 0;
            printSizeOption = name;
        } else if (name == QLatin1String("--media-type") || name == QLatin1String("--tray")) {
            if (value.trimmed().isEmpty())
                return fail(QStringLiteral("Option %1 needs a value").arg(name));
            (name == QLatin1String("--tray") ? o.PrinterChoices.Tray : o.PrinterChoices.MediaType) = value.trimmed();
            printerOption = name;
        } else if (name == QLatin1String("--print-quality")) {
            const QStringList words = {QStringLiteral("draft"), QStringLiteral("normal"), QStringLiteral("high")};
            if (!words.contains(value.toLower()))
                return fail(QStringLiteral("Print quality must be draft, normal or high, not %1").arg(Quoted(value)));
            o.PrinterChoices.Quality = value.toLower();
            printerOption = name;
        } else if (name == QLatin1String("--option")) {
            const qsizetype split = value.indexOf(QLatin1Char('='));
            const QString option = split > 0 ? value.left(split).trimmed() : QString();
            if (option.isEmpty() || value.mid(split + 1).trimmed().isEmpty())
                return fail(QStringLiteral("Option --option needs NAME=VALUE, not %1").arg(Quoted(value)));
            o.PrinterChoices.Other.append({option, value.mid(split + 1).trimmed()});
            printerOption = name;
        } else if (name == QLatin1String("--printer-profile")) {
            if (value.isEmpty())
                return fail(QStringLiteral("Option --printer-profile needs a file name"));
            o.PrinterProfile = value;
        } else if (name == QLatin1String("--intent")) {
            if (!PickWord(value, {QStringLiteral("perceptual"), QStringLiteral("relative"), QStringLiteral("saturation"),
                                  QStringLiteral("absolute")}, &o.PrinterChoices.Profile.Intent))
                return fail(QStringLiteral("Intent must be perceptual, relative, saturation or absolute, not %1")
                                .arg(Quoted(value)));
            intentGiven = true;
        } else if (name == QLatin1String("--crop-at")) {
            const QStringList parts = value.split(QLatin1Char(','));
            double x = -1, y = -1;
            if (parts.size() != 2 || !ParseNumber(parts[0], &x) || !ParseNumber(parts[1], &y) || x < 0 || x > 1
                || y < 0 || y > 1)
                return fail(QStringLiteral("Crop centre must be X,Y with both from 0 to 1, not %1").arg(Quoted(value)));
            o.CropX = x;
            o.CropY = y;
            printSizeOption = name;
        }
    }

    // Sort the plain arguments into the picture and the queue of a bare --print.
    if (queueCandidate >= 0 && plain.size() >= 2) {
        const QString queue = plain.takeAt(queueCandidate);
        if (!o.Queue.isEmpty() && o.Queue != queue)
            return fail(QStringLiteral("Two printers given: %1 and %2").arg(Quoted(o.Queue), Quoted(queue)));
        o.Queue = queue;
    }
    if (plain.size() > 1)
        return fail(QStringLiteral("Only one picture can be given (got %1)").arg(plain.join(QStringLiteral(", "))));
    if (!plain.isEmpty())
        o.Picture = plain.first();

    o.PrinterChoices.Profile.Bpc = !noBpc;
    if ((intentGiven || noBpc) && o.PrinterProfile.isEmpty() && !o.Help)
        return fail(QStringLiteral("%1 applies to the conversion to a printer profile: give --printer-profile FILE")
                        .arg(intentGiven ? QStringLiteral("--intent") : QStringLiteral("--no-bpc")));
    if (o.Details && !o.ListPrinters)
        return fail(QStringLiteral("--details applies to --list-printers"));
    if (o.Help || o.ListFormats || o.ListPrinters) {
        *Options = o;
        return true;
    }
    if (o.Picture.isEmpty())
        return fail(QStringLiteral("No picture given"));
    if (o.CopySize) {
        if (placementGiven && o.Placement != TPlacement::PrintSize)
            return fail(QStringLiteral("--copy-size lays copies out at a print size; it cannot go with another --placement"));
        o.Placement = TPlacement::PrintSize;
    } else if (o.Placement == TPlacement::PrintSize) {
        return fail(QStringLiteral("--placement print-size needs --copy-size WxH{mm|cm|in}"));
    } else if (!printSizeOption.isEmpty()) {
        return fail(QStringLiteral("%1 applies to copies at a print size: give --copy-size too").arg(printSizeOption));
    }
    if (o.Print && !o.Output.isEmpty())
        return fail(QStringLiteral("Give either -o FILE or --print, not both"));
    if (!o.Print && o.Output.isEmpty() && !o.DryRun)
        return fail(QStringLiteral("No output given: use -o FILE or --print [QUEUE]"));
    if (!o.Print && !o.Output.isEmpty() && !o.Type) {
        TSheetFileType type;
        if (!SheetFileTypeFromName(o.Output, &type))
            return fail(QStringLiteral("Cannot tell the file type from %1: use --type %2")
                            .arg(Quoted(o.Output), SheetFormatTypeNames(QStringLiteral("|"))));
        o.Type = type;
    }
    if (!printerOption.isEmpty() && !o.Print)
        return fail(QStringLiteral("%1 is an option of the printer: it applies to --print").arg(printerOption));
    if (!printerOption.isEmpty()) {
        // One value per option: the same option twice would leave the printer to pick.
        QStringList seen;
        for (const auto &option : o.PrinterChoices.Other) {
            const QString named = option.first == QLatin1String("media-type")       ? o.PrinterChoices.MediaType
                                  : option.first == QLatin1String("print-quality") ? o.PrinterChoices.Quality
                                  : option.first == QLatin1String("media-source")  ? o.PrinterChoices.Tray
                                                                                    : QString();
            if (seen.contains(option.first) || !named.isEmpty())
                return fail(QStringLiteral("The printer option %1 is given twice").arg(option.first));
            seen << option.first;
        }
    }
    if (o.Print && o.Type)
        return fail(QStringLiteral("--type applies to -o FILE, not to --print"));
    if (o.QualityGiven && o.Print)
        return fail(QStringLiteral("--quality applies to JPEG files, not to --print"));
    if (o.QualityGiven && o.Type) {
        const TSheetFormat *format = FindSheetFormat(*o.Type);
        if (format && !format->TakesQuality)
            return fail(QStringLiteral("--quality applies to JPEG files only, not to %1").arg(format->Name));
    }
    *Options = o;
    return true;
}
