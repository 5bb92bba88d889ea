/*
 * Turns the export tool's command line, and optionally a JSON job file, into one checked
 * TExportOptions, or into false with a one-line message. ParseExportArguments first removes --job.
 * Without it, the arguments go straight to ParseArguments. With it, ReadExportJobFile maps each
 * key of the file to the equivalent "--key=value" argument and tests it alone through
 * CheckJobOption, which itself runs ParseArguments on a small probe command. It also reads the
 * pictures into TJobFileEntry values. ParseArguments then runs on the file's arguments followed by
 * the command line's, with those entries. ParseArguments reads every option in one pass, checks
 * the options against each other, and builds a TJobEntry per picture when several pictures or a
 * contact sheet are laid out.
 */
#include "tools/export/ExportOptions.h"

#include "layout/PrintSizes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace {

// A value list option: the accepted words in the order of the enumeration's values.
template <typename E>
bool PickWord(const QString &Value, const QStringList &Words, E *Choice)
{
    // The value is lowercased but not trimmed, and its index in Words becomes the enumeration
    // value, so Words must list the words in the enumeration's order: "Portrait" becomes
    // "portrait", index 1. On no match, *Choice keeps what it held.
    const qsizetype i = Words.indexOf(Value.toLower());
    if (i < 0)
        return false;
    *Choice = static_cast<E>(i);
    return true;
}

// Surrounding spaces are dropped before parsing. A text that does not parse, or that parses to an
// infinite or NaN value, returns false and leaves *Value unchanged.
bool ParseNumber(const QString &Text, double *Value)
{
    bool ok = false;
    const double v = Text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *Value = v;
    return true;
}

// Only wraps the text in double quotes for messages; quotes inside the text are not escaped.
QString Quoted(const QString &Text)
{
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

} // namespace

// The only placeholder, %1 on the --type line, is filled with the list of type names from
// SheetFormatTypeNames.
QString ExportUsage()
{
    return QStringLiteral(
        "Usage: orvoprint-export PICTURE (-o FILE | --print [QUEUE]) [OPTION...]\n"
        "       orvoprint-export PICTURE... (--copy-size WxHUNIT | --contact-sheet CxR) (-o FILE | --print [QUEUE]) [OPTION...]\n"
        "       orvoprint-export --job FILE [OPTION...]\n"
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
        "Several pictures:\n"
        "  PICTURE...              every picture's --copies at --copy-size, packed onto the sheets\n"
        "                          in the order given, sizes mixed on a sheet where they fit\n"
        "  --job FILE              a JSON job: {\"pictures\": [{\"file\": \"a.jpg\", \"copies\": 1,\n"
        "                          \"size\": \"13x18cm\"}, ...]} (a picture may also give \"fit\",\n"
        "                          \"crop-at\" and \"turn\"), with any option of the command line as a\n"
        "                          key without its dashes (\"format\": \"A4\", \"dpi\": 600); the\n"
        "                          command line's own options win; names are taken from the file's folder\n"
        "  --contact-sheet CxR     an index sheet: every picture once, whole, C across and R down,\n"
        "                          a caption under each and a header line (folder, page n of m)\n"
        "  --caption PARTS         name, date (taken, from the picture's metadata), name,date or\n"
        "                          none (default name)\n"
        "\n"
        "Other:\n"
        "  --dry-run               print the layout as JSON and write nothing; \"per_sheet\" is\n"
        "                          the copies a sheet holds, \"cells\" the first sheet's copies\n"
        "                          as [x, y, width, height, turned] in sheet pixels (turned: the\n"
        "                          picture is turned by 90 degrees in that copy); with several\n"
        "                          pictures \"pages\" lists each sheet's cells with the picture\n"
        "                          each holds\n"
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

namespace {

// JobEntries is non-null only when a job file was read; its entries then supply the pictures, and
// each entry's own values override the command line's. The function works on a local
// TExportOptions and copies it to *Options only on success, so a failed parse leaves *Options as
// it was. It reads every argument first and checks the combinations after the loop.
bool ParseArguments(const QStringList &Arguments, TExportOptions *Options, QString *Error,
                    const std::vector<TJobFileEntry> *JobEntries)
{
    TExportOptions o;
    bool copiesGiven = false;
    bool captionGiven = false;
    QStringList plain;
    // When a bare --print is followed by a word that does not start with a dash, that word goes
    // into plain and this index records its position. The choice between picture and queue is made
    // after the loop.
    int queueCandidate = -1; // index in plain of the argument right after a bare --print
    QString typeValue;       // --type as given, for the message about two types
    bool placementGiven = false;
    QString printSizeOption; // the last of --copy-fit, --turn, --crop-at given
    QString printerOption;   // the last printer option given
    bool noBpc = false;
    bool intentGiven = false;

    // Error may be null. The message is dropped then, and the caller only sees false.
    auto fail = [Error](const QString &Message) {
        if (Error)
            *Error = Message;
        return false;
    };

    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        const QString arg = Arguments[i];
        // Everything after "--" is plain, even when it starts with a dash.
        if (arg == QLatin1String("--")) {
            for (++i; i < Arguments.size(); ++i)
                plain << Arguments[i];
            break;
        }
        // A lone "-" is taken as a plain argument, not as an option.
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            plain << arg;
            continue;
        }
        QString name = arg;
        QString value;
        bool hasValue = false;
        // Only long options are split at '=': "--dpi=600" gives name "--dpi" and value "600",
        // while "-o=x" stays whole and fails below as unknown. "--print=" counts as having a
        // value, the empty one.
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            hasValue = true;
        }
        // Options that take no value.
        if (name == QLatin1String("--print")) {
            // --print takes its queue only as "--print=QUEUE" or as the next non-dash word. Giving
            // the same queue twice is accepted; two different queues fail.
            o.Print = true;
            if (hasValue) {
                if (value.isEmpty())
                    return fail(QStringLiteral("Option --print= needs a printer name"));
                if (!o.Queue.isEmpty() && o.Queue != value)
                    return fail(QStringLiteral("Two printers given: %1 and %2").arg(Quoted(o.Queue), Quoted(value)));
                o.Queue = value;
            } else if (i + 1 < Arguments.size() && !Arguments[i + 1].startsWith(QLatin1Char('-'))) {
                // If several bare --print options each take a word, only the last word's position
                // is kept, and the earlier words stay plain.
                queueCandidate = int(plain.size());
                plain << Arguments[++i];
            }
            continue;
        }
        if (name == QLatin1String("--borderless")) {
            // The next argument is taken as the bleed only if it parses as a number, so
            // "--borderless a.jpg" leaves a.jpg a picture, while "--borderless 2 a.jpg" sets a
            // bleed of 2 mm. Any bleed given must be from 0 to 3 millimetres.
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
        // These switches take no value: "--quiet=1" fails. Repeating a switch is harmless. The
        // loop does not stop at a match, so it checks the name against every entry.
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

        // A name must appear both here and in the branches below. A name listed here without a
        // branch is accepted, and its value is dropped. --job is missing from this list because
        // ParseExportArguments removes it before this function runs.
        static const char *const valued[] = {"-o", "--output", "--type", "--quality", "--format", "--formats-file",
                                             "--dpi", "--orientation", "--margins", "--spacing", "--copies",
                                             "--markers", "--placement", "--copy-size", "--copy-fit", "--turn",
                                             "--crop-at", "--media-type", "--print-quality", "--tray", "--option",
                                             "--printer-profile", "--intent", "--contact-sheet", "--caption"};
        bool known = false;
        for (const char *v : valued)
            known = known || name == QLatin1String(v);
        if (!known)
            return fail(QStringLiteral("Unknown option %1").arg(Quoted(arg)));
        // The next argument is taken as the value even if it starts with a dash: "--margins
        // -1,0,0,0" reaches the margin check and fails there as negative.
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
            // Repeating -o with the same file name is accepted.
            o.Output = value;
        } else if (name == QLatin1String("--type")) {
            // SheetFormatByTypeName returns null for an unknown name. typeValue keeps the first
            // spelling, so that a conflict message can show both.
            const TSheetFormat *format = SheetFormatByTypeName(value);
            if (!format)
                return fail(QStringLiteral("Unknown type %1 (%2)").arg(Quoted(value), SheetFormatTypeNames()));
            // Two --type names are in conflict only if they map to different format Ids.
            if (o.Type && *o.Type != format->Id)
                return fail(QStringLiteral("Two file types given: %1 and %2").arg(Quoted(typeValue), Quoted(value)));
            o.Type = format->Id;
            typeValue = value;
        } else if (name == QLatin1String("--quality")) {
            // toInt accepts only a whole number, and only the four listed qualities pass.
            bool ok = false;
            const int q = value.toInt(&ok);
            if (!ok || (q != 100 && q != 90 && q != 80 && q != 65))
                return fail(QStringLiteral("Quality must be 100, 90, 80 or 65, not %1").arg(Quoted(value)));
            o.Quality = q;
            // The flag records that --quality was given even when its value equals the default, so
            // the checks after the loop can reject it with --print or with a format that takes no
            // quality.
            o.QualityGiven = true;
        } else if (name == QLatin1String("--format")) {
            // Only an empty or blank name is refused here; the format name itself is not matched
            // against any list of formats in this function.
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
            // The list order, landscape then portrait, must match TOrientation's values, because
            // PickWord casts the index.
            TOrientation v = TOrientation::Portrait;
            if (!PickWord(value, {QStringLiteral("landscape"), QStringLiteral("portrait")}, &v))
                return fail(QStringLiteral("Orientation must be landscape or portrait, not %1").arg(Quoted(value)));
            o.Orientation = v;
        } else if (name == QLatin1String("--margins")) {
            // The value needs exactly four comma-separated numbers, each trimmed by ParseNumber:
            // "5, 5,5 ,5" passes, but "5,5,5" fails. They are stored as left, top, right, bottom
            // in Margins[0] to Margins[3].
            const QStringList parts = value.split(QLatin1Char(','));
            if (parts.size() != 4)
                return fail(QStringLiteral("Margins must be four numbers LEFT,TOP,RIGHT,BOTTOM in millimetres, not %1")
                                .arg(Quoted(value)));
            // Each margin must be from 0 to 10000 mm. A failure part way leaves some margins set
            // only in the local copy, which is then thrown away.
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
            // Spacing follows the same rules as a single margin: a finite number from 0 to 10000
            // mm.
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
            // copiesGiven, not the value itself, tells the contact-sheet check whether --copies
            // was used, since 1 may also be the default.
            o.Copies = n;
            copiesGiven = true;
        } else if (name == QLatin1String("--contact-sheet")) {
            // ParseContactGrid writes the columns and rows directly into o.ContactSheet. A grid
            // that parses marks the contact sheet as wanted.
            if (!ParseContactGrid(value, &o.ContactSheet.Columns, &o.ContactSheet.Rows))
                return fail(QStringLiteral("The contact sheet's grid must be CxR with both from 1 to 50, as 4x5, not %1")
                                .arg(Quoted(value)));
        } else if (name == QLatin1String("--caption")) {
            if (!ParseCaptionParts(value, &o.ContactSheet.Captions))
                return fail(QStringLiteral("Caption must be name, date, name,date or none, not %1").arg(Quoted(value)));
            // Remembered so that --caption without --contact-sheet can be rejected after the loop.
            captionGiven = true;
        } else if (name == QLatin1String("--markers")) {
            // The word order must match the marker enumeration, because PickWord casts the index.
            if (!PickWord(value, {QStringLiteral("none"), QStringLiteral("normal"), QStringLiteral("crosses"),
                                  QStringLiteral("lines")}, &o.Markers))
                return fail(QStringLiteral("Markers must be none, normal, crosses or lines, not %1").arg(Quoted(value)));
        } else if (name == QLatin1String("--placement")) {
            // The order must match TPlacement, since the index is cast. placementGiven tells an
            // explicit --placement apart from the default when the print-size rules are checked.
            if (!PickWord(value, {QStringLiteral("top-left"), QStringLiteral("fill"), QStringLiteral("fit"),
                                  QStringLiteral("stretch"), QStringLiteral("center"), QStringLiteral("print-size")},
                          &o.Placement))
                return fail(QStringLiteral("Placement must be top-left, fill, fit, stretch, center or print-size, not %1")
                                .arg(Quoted(value)));
            placementGiven = true;
        } else if (name == QLatin1String("--copy-size")) {
            // ParsePrintSize supplies its own message in why, and it is passed on as it is.
            TPrintSize size;
            QString why;
            if (!ParsePrintSize(value, &size, &why))
                return fail(why);
            o.CopySize = size;
        } else if (name == QLatin1String("--copy-fit")) {
            if (!PickWord(value, {QStringLiteral("crop"), QStringLiteral("whole")}, &o.CopyFit))
                return fail(QStringLiteral("Copy fit must be crop or whole, not %1").arg(Quoted(value)));
            // printSizeOption holds the last of --copy-fit, --turn and --crop-at, so that an error
            // can name an option the user actually typed.
            printSizeOption = name;
        } else if (name == QLatin1String("--turn")) {
            int turn = 0;
            // "auto" is index 0 and turns Turn on; "never" turns it off.
            if (!PickWord(value, {QStringLiteral("auto"), QStringLiteral("never")}, &turn))
                return fail(QStringLiteral("Turn must be auto or never, not %1").arg(Quoted(value)));
            o.Turn = turn == 0;
            printSizeOption = name;
        } else if (name == QLatin1String("--media-type") || name == QLatin1String("--tray")) {
            // A blank value fails; otherwise the trimmed value goes to Tray or to MediaType,
            // chosen by the conditional expression on the left of the assignment.
            if (value.trimmed().isEmpty())
                return fail(QStringLiteral("Option %1 needs a value").arg(name));
            (name == QLatin1String("--tray") ? o.PrinterChoices.Tray : o.PrinterChoices.MediaType) = value.trimmed();
            printerOption = name;
        } else if (name == QLatin1String("--print-quality")) {
            // The quality is stored lowercased, so "High" is kept as "high".
            const QStringList words = {QStringLiteral("draft"), QStringLiteral("normal"), QStringLiteral("high")};
            if (!words.contains(value.toLower()))
                return fail(QStringLiteral("Print quality must be draft, normal or high, not %1").arg(Quoted(value)));
            o.PrinterChoices.Quality = value.toLower();
            printerOption = name;
        } else if (name == QLatin1String("--option")) {
            // The value is split at its first '=', so "a=b=c" gives name "a" and value "b=c". With
            // no '=' (split -1) or a leading '=' (split 0), the name is empty and the option
            // fails. Both parts are trimmed.
            const qsizetype split = value.indexOf(QLatin1Char('='));
            const QString option = split > 0 ? value.left(split).trimmed() : QString();
            if (option.isEmpty() || value.mid(split + 1).trimmed().isEmpty())
                return fail(QStringLiteral("Option --option needs NAME=VALUE, not %1").arg(Quoted(value)));
            // Each --option adds a pair, so repeats pile up. Duplicate names are rejected after
            // the loop.
            o.PrinterChoices.Other.append({option, value.mid(split + 1).trimmed()});
            printerOption = name;
        } else if (name == QLatin1String("--printer-profile")) {
            if (value.isEmpty())
                return fail(QStringLiteral("Option --printer-profile needs a file name"));
            o.PrinterProfile = value;
        } else if (name == QLatin1String("--intent")) {
            // The order must match the intent enumeration. intentGiven is used after the loop to
            // demand --printer-profile.
            if (!PickWord(value, {QStringLiteral("perceptual"), QStringLiteral("relative"), QStringLiteral("saturation"),
                                  QStringLiteral("absolute")}, &o.PrinterChoices.Profile.Intent))
                return fail(QStringLiteral("Intent must be perceptual, relative, saturation or absolute, not %1")
                                .arg(Quoted(value)));
            intentGiven = true;
        } else if (name == QLatin1String("--crop-at")) {
            // The value needs exactly two numbers, each from 0 to 1: "0.5,0.25" passes, but
            // "1.2,0.5" and "0.5" fail.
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
        // The candidate becomes the queue only if at least one other plain argument is left as the
        // picture. "a.jpg --print office" prints a.jpg on office, while "--print a.jpg" keeps
        // a.jpg as the picture and uses the default printer.
        const QString queue = plain.takeAt(queueCandidate);
        if (!o.Queue.isEmpty() && o.Queue != queue)
            return fail(QStringLiteral("Two printers given: %1 and %2").arg(Quoted(o.Queue), Quoted(queue)));
        o.Queue = queue;
    }
    // A job with non-empty entries takes its pictures from them, in their order, and any plain
    // argument then fails. An empty vector falls back to the command line's pictures.
    o.Pictures = plain;
    if (JobEntries && !JobEntries->empty()) {
        if (!plain.isEmpty())
            return fail(QStringLiteral("Give the pictures either in the job file or on the command line, not both (got %1)")
                            .arg(plain.join(QStringLiteral(", "))));
        for (const TJobFileEntry &e : *JobEntries)
            o.Pictures << e.File;
    }
    if (!o.Pictures.isEmpty())
        o.Picture = o.Pictures.first();

    // Black-point compensation is on unless --no-bpc is given. --intent and --no-bpc require a
    // printer profile, except with --help.
    o.PrinterChoices.Profile.Bpc = !noBpc;
    if ((intentGiven || noBpc) && o.PrinterProfile.isEmpty() && !o.Help)
        return fail(QStringLiteral("%1 applies to the conversion to a printer profile: give --printer-profile FILE")
                        .arg(intentGiven ? QStringLiteral("--intent") : QStringLiteral("--no-bpc")));
    // --details is only meaningful together with --list-printers.
    if (o.Details && !o.ListPrinters)
        return fail(QStringLiteral("--details applies to --list-printers"));
    // Help and the list modes return here, before any picture or output is required. Options given
    // with them still passed their own value checks in the loop.
    if (o.Help || o.ListFormats || o.ListPrinters) {
        *Options = o;
        return true;
    }
    if (o.Picture.isEmpty())
        return fail(QStringLiteral("No picture given"));
    // Captions belong to contact sheets only.
    if (captionGiven && !o.ContactSheet.Active())
        return fail(QStringLiteral("--caption applies to a contact sheet: give --contact-sheet CxR too"));
    // On a contact sheet, the first copy option found is named, in this order: --copy-size,
    // --placement, --copies, then the last print-size option.
    if (o.ContactSheet.Active()) {
        // Every picture once, whole: nothing of the copies' options applies.
        const QString other = o.CopySize ? QStringLiteral("--copy-size")
                              : placementGiven ? QStringLiteral("--placement")
                              : copiesGiven ? QStringLiteral("--copies")
                                            : printSizeOption;
        if (!other.isEmpty())
            return fail(QStringLiteral("--contact-sheet shows every picture once, whole: it cannot go with %1").arg(other));
    } else if (o.Pictures.size() > 1 || JobEntries) {
        // A non-null JobEntries counts as several pictures even when the job lists one picture, so
        // a job always lays out at print size or on a contact sheet.
        if (placementGiven && o.Placement != TPlacement::PrintSize)
            return fail(QStringLiteral("Several pictures are laid out at their print sizes: --placement cannot be used; "
                                       "give --copy-size WxH{mm|cm|in} or --contact-sheet CxR"));
    }
    // Each picture gets a TJobEntry. Index i lines up with JobEntries because the pictures were
    // appended from the entries in the same order, and with no entries own stays null.
    const bool several = o.Pictures.size() > 1 || JobEntries || o.ContactSheet.Active();
    if (several) {
        for (qsizetype i = 0; i < o.Pictures.size(); ++i) {
            const TJobFileEntry *own = JobEntries && size_t(i) < JobEntries->size() ? &(*JobEntries)[size_t(i)] : nullptr;
            TJobEntry e;
            e.Picture = o.Pictures[i];
            // An entry's own value wins over the command line's: a job picture with "copies": 3
            // gets 3 copies under --copies 2, and one without "copies" gets 2.
            e.Copies = own && own->Copies ? *own->Copies : o.Copies;
            // The size comes from the job entry, then from --copy-size. Without either, only a
            // contact sheet may go on, with a fixed size.
            if (own && own->Size)
                e.Size = *own->Size;
            else if (o.CopySize)
                e.Size = *o.CopySize;
            else if (!o.ContactSheet.Active())
                return fail(QStringLiteral("No print size for %1: give --copy-size WxH{mm|cm|in}, a \"size\" in the job "
                                           "file, or --contact-sheet CxR")
                                .arg(Quoted(e.Picture)));
            else
                e.Size = {10, 10, puCm}; // an index sheet fits each picture in its cell, whatever this says
            // Fit, crop centre and turn each fall back to the command line's value, separately, so
            // an entry may override only some of them.
            e.Fit = own && own->Fit ? *own->Fit : o.CopyFit;
            e.CropX = own && own->CropX ? *own->CropX : o.CropX;
            e.CropY = own && own->CropY ? *own->CropY : o.CropY;
            e.Turn = own && own->Turn ? *own->Turn : o.Turn;
            o.Entries.push_back(e);
        }
        // Several pictures always use print-size placement, unless they go on a contact sheet.
        if (!o.ContactSheet.Active())
            o.Placement = TPlacement::PrintSize;
    } else if (o.CopySize) {
        // With a single picture, --copy-size forces print-size placement and rejects any other
        // explicit --placement.
        if (placementGiven && o.Placement != TPlacement::PrintSize)
            return fail(QStringLiteral("--copy-size lays copies out at a print size; it cannot go with another --placement"));
        o.Placement = TPlacement::PrintSize;
    } else if (o.Placement == TPlacement::PrintSize) {
        // Print-size placement has no size to work from without --copy-size.
        return fail(QStringLiteral("--placement print-size needs --copy-size WxH{mm|cm|in}"));
    } else if (!printSizeOption.isEmpty()) {
        // Only reached for a single picture with no copy size: --copy-fit, --turn and --crop-at
        // need one.
        return fail(QStringLiteral("%1 applies to copies at a print size: give --copy-size too").arg(printSizeOption));
    }
    // Exactly one destination is required, but --dry-run may go without one.
    if (o.Print && !o.Output.isEmpty())
        return fail(QStringLiteral("Give either -o FILE or --print, not both"));
    if (!o.Print && o.Output.isEmpty() && !o.DryRun)
        return fail(QStringLiteral("No output given: use -o FILE or --print [QUEUE]"));
    // The type is taken from the output's name only when --type was not given, and it fails when
    // the name says nothing.
    if (!o.Print && !o.Output.isEmpty() && !o.Type) {
        TSheetFileType type;
        if (!SheetFileTypeFromName(o.Output, &type))
            return fail(QStringLiteral("Cannot tell the file type from %1: use --type %2")
                            .arg(Quoted(o.Output), SheetFormatTypeNames(QStringLiteral("|"))));
        o.Type = type;
    }
    // Printer options such as --tray or --borderless need --print.
    if (!printerOption.isEmpty() && !o.Print)
        return fail(QStringLiteral("%1 is an option of the printer: it applies to --print").arg(printerOption));
    if (!printerOption.isEmpty()) {
        // One value per option: the same option twice would leave the printer to pick.
        QStringList seen;
        // Each --option name may appear once, and not at all if the matching dedicated option was
        // given: "--media-type glossy --option media-type=matte" fails, as does "media-source"
        // together with --tray.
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
    // Only an explicit --type can reach this, because the type is inferred only when not printing.
    if (o.Print && o.Type)
        return fail(QStringLiteral("--type applies to -o FILE, not to --print"));
    if (o.QualityGiven && o.Print)
        return fail(QStringLiteral("--quality applies to JPEG files, not to --print"));
    // A format that takes no quality rejects --quality. If FindSheetFormat finds no format, the
    // check is skipped.
    if (o.QualityGiven && o.Type) {
        const TSheetFormat *format = FindSheetFormat(*o.Type);
        if (format && !format->TakesQuality)
            return fail(QStringLiteral("--quality applies to JPEG files only, not to %1").arg(format->Name));
    }
    *Options = o;
    // The options are copied out only here, after every check has passed.
    return true;
}

// The options a job file may hold, by their long names: those with a value, and the switches.
const QStringList &JobFileValued()
{
    // The job file's keys for options with a value, which are the long names of the valued options
    // in ParseArguments without their dashes. "output" stands for -o/--output. The help and
    // listing options are not accepted as keys.
    static const QStringList names = {
        QStringLiteral("output"),       QStringLiteral("type"),          QStringLiteral("quality"),
        QStringLiteral("format"),       QStringLiteral("formats-file"),  QStringLiteral("dpi"),
        QStringLiteral("orientation"),  QStringLiteral("margins"),       QStringLiteral("spacing"),
        QStringLiteral("copies"),       QStringLiteral("markers"),       QStringLiteral("placement"),
        QStringLiteral("copy-size"),    QStringLiteral("copy-fit"),      QStringLiteral("turn"),
        QStringLiteral("crop-at"),      QStringLiteral("media-type"),    QStringLiteral("print-quality"),
        QStringLiteral("tray"),         QStringLiteral("option"),        QStringLiteral("printer-profile"),
        QStringLiteral("intent"),       QStringLiteral("contact-sheet"), QStringLiteral("caption"),
    };
    return names;
}
// Job keys that are switches. "print" may also be a printer's name, and "borderless" a bleed in
// millimetres.
const QStringList &JobFileSwitches()
{
    static const QStringList names = {QStringLiteral("dry-run"), QStringLiteral("quiet"), QStringLiteral("no-bpc"),
                                      QStringLiteral("print"), QStringLiteral("borderless")};
    return names;
}

// A number as the command line would write it.
QString NumberText(double Value)
{
    // Fifteen significant digits give the plain spelling of a JSON number: 600 becomes "600", and
    // 0.1 becomes "0.1" instead of a long binary expansion.
    return QString::number(Value, 'g', 15);
}

// The arguments a value of a job file's key stands for; false with why for a value of the
// wrong kind.
bool JobValueArguments(const QString &Key, const QJsonValue &Value, QStringList *Arguments, QString *Why)
{
    // Values are always attached with '=', so a value that is empty or starts with a dash still
    // stays with its option: "output": "" gives "--output=", which ParseArguments then rejects as
    // a missing file name.
    const QString option = QStringLiteral("--") + Key;
    if (JobFileSwitches().contains(Key)) {
        // true adds the switch and false adds nothing, so false cannot switch off something the
        // command line gives.
        if (Value.isBool()) {
            if (Value.toBool())
                *Arguments << option;
            return true;
        }
        // "print": "office" becomes "--print=office", and "borderless": 1.5 becomes
        // "--borderless=1.5".
        if (Key == QLatin1String("print") && Value.isString()) {
            *Arguments << option + QLatin1Char('=') + Value.toString();
            return true;
        }
        if (Key == QLatin1String("borderless") && Value.isDouble()) {
            *Arguments << option + QLatin1Char('=') + NumberText(Value.toDouble());
            return true;
        }
        *Why = Key == QLatin1String("print") ? QStringLiteral("must be true, false or a printer's name")
               : Key == QLatin1String("borderless") ? QStringLiteral("must be true, false or the bleed in millimetres")
                                                    : QStringLiteral("must be true or false");
        return false;
    }
    // Every element must be a number, and Count fixes how many. The numbers are joined with
    // commas, so "crop-at": [0.5, 0.25] becomes "--crop-at=0.5,0.25".
    const auto listed = [&](int Count) {
        // "margins": [5, 5, 5, 5] as the command line's "5,5,5,5".
        const QJsonArray array = Value.toArray();
        QStringList parts;
        for (const QJsonValue &v : array) {
            if (!v.isDouble())
                return false;
            parts << NumberText(v.toDouble());
        }
        if (Count > 0 && parts.size() != Count)
            return false;
        *Arguments << option + QLatin1Char('=') + parts.join(QLatin1Char(','));
        return true;
    };
    // Each string becomes its own --option argument. An empty list adds none and still succeeds. A
    // single string is handled by the string case below.
    if (Key == QLatin1String("option") && Value.isArray()) {
        for (const QJsonValue &v : Value.toArray()) {
            if (!v.isString()) {
                *Why = QStringLiteral("must be NAME=VALUE or a list of them");
                return false;
            }
            *Arguments << option + QLatin1Char('=') + v.toString();
        }
        return true;
    }
    // Margins and crop-at may also be given as a string such as "5,5,5,5", which the string case
    // passes through.
    if (Value.isArray() && (Key == QLatin1String("margins") || Key == QLatin1String("crop-at"))) {
        if (listed(Key == QLatin1String("margins") ? 4 : 2))
            return true;
        *Why = Key == QLatin1String("margins") ? QStringLiteral("must be four numbers [left, top, right, bottom]")
                                               : QStringLiteral("must be two numbers [x, y]");
        return false;
    }
    // Strings and numbers pass through unchecked here; CheckJobOption judges them. true, false,
    // null and objects fail for options with a value: "dpi": 600 gives "--dpi=600", while "dpi":
    // true fails.
    if (Value.isString()) {
        *Arguments << option + QLatin1Char('=') + Value.toString();
        return true;
    }
    if (Value.isDouble()) {
        *Arguments << option + QLatin1Char('=') + NumberText(Value.toDouble());
        return true;
    }
    *Why = QStringLiteral("must be a string or a number");
    return false;
}

// Checks one option of a job file by itself, in the company it needs, so a bad value is named
// by its key rather than found among the whole command.
QString CheckJobOption(const QString &Key, const QStringList &Arguments)
{
    // The probe always starts from the file name "picture.jpg". Printer keys get --print=queue,
    // "quality" gets an output named sheet.jpg, and keys other than output and print get
    // --dry-run, so no destination is missing. "turn": "never" is tested as "picture.jpg --dry-run
    // --copy-size=10x15cm --turn=never".
    QStringList probe{QStringLiteral("picture.jpg")};
    static const QStringList printer = {QStringLiteral("media-type"), QStringLiteral("print-quality"),
                                        QStringLiteral("tray"), QStringLiteral("option"), QStringLiteral("borderless")};
    if (printer.contains(Key))
        probe << QStringLiteral("--print=queue");
    else if (Key == QLatin1String("quality"))
        probe << QStringLiteral("-o") << QStringLiteral("sheet.jpg");
    else if (Key != QLatin1String("output") && Key != QLatin1String("print"))
        probe << QStringLiteral("--dry-run");
    // --intent and --no-bpc need a printer profile, --copy-fit, --turn and --crop-at need a copy
    // size, and --caption needs a contact sheet. Each gets its companion added so that only its
    // own value can fail.
    if (Key == QLatin1String("intent") || Key == QLatin1String("no-bpc"))
        probe << QStringLiteral("--printer-profile=printer.icc");
    if (Key == QLatin1String("copy-fit") || Key == QLatin1String("turn") || Key == QLatin1String("crop-at"))
        probe << QStringLiteral("--copy-size=10x15cm");
    if (Key == QLatin1String("caption"))
        probe << QStringLiteral("--contact-sheet=2x2");
    TExportOptions ignored;
    QString why;
    // The parsed options are discarded; an empty string means the key's value was accepted.
    return ParseArguments(probe + Arguments, &ignored, &why, nullptr) ? QString() : why;
}

bool ReadJobPicture(const QJsonValue &Value, const QDir &Folder, TJobFileEntry *Entry, QString *Why)
{
    // A picture is a bare file name or an object. Each value in the object is optional and is left
    // unset when missing, so the command line's value applies.
    if (Value.isString()) {
        Entry->File = Value.toString();
    } else if (Value.isObject()) {
        const QJsonObject o = Value.toObject();
        static const QStringList known = {QStringLiteral("file"), QStringLiteral("copies"), QStringLiteral("size"),
                                          QStringLiteral("fit"), QStringLiteral("crop-at"), QStringLiteral("turn")};
        // Unknown keys are rejected rather than ignored, and the message lists the keys a picture
        // takes.
        for (const QString &key : o.keys())
            if (!known.contains(key)) {
                *Why = QStringLiteral("unknown key \"%1\" (a picture takes %2)").arg(key, known.join(QStringLiteral(", ")));
                return false;
            }
        if (!o.value(QStringLiteral("file")).isString()) {
            *Why = QStringLiteral("\"file\" must name the picture");
            return false;
        }
        Entry->File = o.value(QStringLiteral("file")).toString();
        if (o.contains(QStringLiteral("copies"))) {
            const QJsonValue v = o.value(QStringLiteral("copies"));
            const double n = v.toDouble(-1);
            // The value must be a JSON number with no fraction, from 1 to MaxCopies. 2.5 fails,
            // and so does the string "3", because isDouble is false for it.
            if (!v.isDouble() || n != std::floor(n) || n < 1 || n > MaxCopies) {
                *Why = QStringLiteral("\"copies\" must be a whole number from 1 to %1").arg(MaxCopies);
                return false;
            }
            Entry->Copies = int(n);
        }
        if (o.contains(QStringLiteral("size"))) {
            TPrintSize size;
            QString why;
            if (!ParsePrintSize(o.value(QStringLiteral("size")).toString(), &size, &why)) {
                *Why = QStringLiteral("\"size\": ") + why;
                return false;
            }
            Entry->Size = size;
        }
        if (o.contains(QStringLiteral("fit"))) {
            TCopyFit fit = TCopyFit::Crop;
            // A value that is not a string becomes an empty text, which matches neither word and
            // so fails.
            if (!PickWord(o.value(QStringLiteral("fit")).toString(), {QStringLiteral("crop"), QStringLiteral("whole")}, &fit)) {
                *Why = QStringLiteral("\"fit\" must be crop or whole");
                return false;
            }
            Entry->Fit = fit;
        }
        if (o.contains(QStringLiteral("turn"))) {
            int turn = 0;
            if (!PickWord(o.value(QStringLiteral("turn")).toString(), {QStringLiteral("auto"), QStringLiteral("never")}, &turn)) {
                *Why = QStringLiteral("\"turn\" must be auto or never");
                return false;
            }
            Entry->Turn = turn == 0;
        }
        if (o.contains(QStringLiteral("crop-at"))) {
            // Unlike the top-level key, crop-at here must be a two-element array. A string or
            // wrong-length array yields -1 for both values, and so does a non-number element, so
            // each fails the 0 to 1 test.
            const QJsonArray xy = o.value(QStringLiteral("crop-at")).toArray();
            const double x = xy.size() == 2 ? xy[0].toDouble(-1) : -1, y = xy.size() == 2 ? xy[1].toDouble(-1) : -1;
            if (x < 0 || x > 1 || y < 0 || y > 1) {
                *Why = QStringLiteral("\"crop-at\" must be [x, y] with both from 0 to 1");
                return false;
            }
            Entry->CropX = x;
            Entry->CropY = y;
        }
    } else {
        *Why = QStringLiteral("must be a file name or an object with \"file\"");
        return false;
    }
    // A blank name fails in both forms; a string entry of "  " is refused here.
    if (Entry->File.trimmed().isEmpty()) {
        *Why = QStringLiteral("names no file");
        return false;
    }
    // A job file names its pictures from its own folder, so it works from anywhere.
    if (QFileInfo(Entry->File).isRelative() && Folder.path() != QLatin1String("."))
        Entry->File = Folder.filePath(Entry->File);
    return true;
}

} // namespace

// Command holds the command line without --job, used only to see which options it gives.
// *Arguments and *Entries are written only when the whole file is accepted.
bool ReadExportJobFile(const QString &File, const QStringList &Command, QStringList *Arguments,
                       std::vector<TJobFileEntry> *Entries, QString *Error)
{
    // Messages show the path with the platform's separators.
    const QString shown = QDir::toNativeSeparators(File);
    const auto fail = [&](const QString &Where, const QString &What) {
        // Where names the key or the picture entry at fault, and is empty for problems with the
        // whole file.
        if (Error) {
            *Error = Where.isEmpty() ? QStringLiteral("Job file \"%1\": %2").arg(shown, What)
                                     : QStringLiteral("Job file \"%1\", %2: %3").arg(shown, Where, What);
            // A key or value with a line break in it still makes one line of message.
            for (QChar &c : *Error)
                if (c.category() == QChar::Other_Control)
                    c = QLatin1Char(' ');
        }
        return false;
    };
    // Existence and folder checks come before opening, so these cases get a plain message instead
    // of the open error.
    const QFileInfo info(File);
    if (!info.exists())
        return fail(QString(), QStringLiteral("no such file"));
    if (info.isDir())
        return fail(QString(), QStringLiteral("it is a folder"));
    QFile file(File);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QString(), file.errorString());
    // A job lists pictures and options: far less than this. A larger file is not one. Read in
    // pieces: read(LargestJob + 1) would set 16 MB aside (and clear it) for a file of 200 bytes.
    constexpr qint64 LargestJob = 16 << 20;
    QByteArray bytes;
    char piece[64 * 1024];
    qint64 got = 0;
    // The loop stops at end of file (got 0), on a read error (got negative), or after the first
    // piece that takes the data past 16 MiB (16 << 20 = 16,777,216 bytes). At most one 64 KiB
    // piece is read beyond the limit.
    while (bytes.size() <= LargestJob && (got = file.read(piece, qint64(sizeof piece))) > 0)
        bytes.append(piece, qsizetype(got));
    if (got < 0)
        return fail(QString(), file.errorString());
    if (bytes.size() > LargestJob)
        return fail(QString(), QStringLiteral("larger than 16 MB; not a job file"));
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError) {
        const QByteArray before = bytes.left(parsed.offset);
        const int line = int(before.count('\n')) + 1;
        // Qt's offset is just past the character it stopped at.
        const int column = std::max(1, int(parsed.offset - (before.lastIndexOf('\n') + 1)));
        return fail(QStringLiteral("line %1, column %2").arg(line).arg(column),
                    QStringLiteral("not JSON (%1)").arg(parsed.errorString()));
    }
    // A top-level array or scalar is refused; only an object can hold "pictures" and option keys.
    if (!document.isObject())
        return fail(QString(), QStringLiteral("must hold one JSON object: {\"pictures\": [...], ...}"));
    const QJsonObject job = document.object();

    // The command line's own options win over the file's.
    QStringList given;
    // This collects the option names the command line gives: "-o" counts as "output", and
    // "--dpi=600" or "--dpi" as "dpi". Short -h is not collected.
    for (const QString &arg : Command) {
        if (arg == QLatin1String("-o"))
            given << QStringLiteral("output");
        else if (arg.startsWith(QLatin1String("--")))
            given << arg.mid(2).section(QLatin1Char('='), 0, 0);
    }
    QStringList arguments;
    for (auto it = job.begin(); it != job.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("pictures"))
            continue;
        // Unknown keys are rejected before the given check, so a misspelt key fails even when the
        // command line gives the option.
        if (!JobFileValued().contains(key) && !JobFileSwitches().contains(key))
            return fail(QStringLiteral("key \"%1\"").arg(key),
                        QStringLiteral("unknown key (a job takes \"pictures\" and the command's options without their "
                                       "dashes, as \"format\", \"dpi\", \"contact-sheet\")"));
        // A key the command line also gives is skipped without being read, so its value is never
        // checked. Skipping keeps ParseArguments from seeing both values and reporting, say, two
        // outputs.
        if (given.contains(key))
            continue;
        QStringList these;
        QString why;
        // The value is first turned into arguments and then tested alone, so a bad value is
        // reported under its key instead of as an error in the whole command.
        if (!JobValueArguments(key, it.value(), &these, &why))
            return fail(QStringLiteral("key \"%1\"").arg(key), why);
        why = CheckJobOption(key, these);
        if (!why.isEmpty())
            return fail(QStringLiteral("key \"%1\"").arg(key), why);
        arguments << these;
    }
    const QJsonValue pictures = job.value(QStringLiteral("pictures"));
    // A missing, non-array or empty "pictures" fails, so a job always gives at least one picture.
    if (!pictures.isArray() || pictures.toArray().isEmpty())
        return fail(QString(), QStringLiteral("lists no pictures: give \"pictures\": [{\"file\": ...}, ...]"));
    const QDir folder = info.dir();
    std::vector<TJobFileEntry> entries;
    const QJsonArray list = pictures.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        TJobFileEntry entry;
        QString why;
        // The first bad picture stops the read, and its index is named as pictures[i].
        if (!ReadJobPicture(list[i], folder, &entry, &why))
            return fail(QStringLiteral("pictures[%1]").arg(i), why);
        entries.push_back(entry);
    }
    *Arguments = arguments;
    *Entries = entries;
    return true;
}

bool ParseExportArguments(const QStringList &Arguments, TExportOptions *Options, QString *Error)
{
    // --job FILE: the file's options go before the command line's, its pictures become entries.
    QString job;
    QStringList rest;
    // Every --job before "--" is removed. The rest of the arguments keep their order in rest,
    // including "--" and everything after it.
    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        const QString &arg = Arguments[i];
        if (arg == QLatin1String("--"))  {
            rest << Arguments.mid(i);
            break;
        }
        QString value;
        if (arg == QLatin1String("--job")) {
            if (i + 1 >= Arguments.size()) {
                if (Error)
                    *Error = QStringLiteral("Option --job needs a value");
                return false;
            }
            value = Arguments[++i];
        } else if (arg.startsWith(QLatin1String("--job="))) {
            value = arg.mid(6);
        } else {
            rest << arg;
            continue;
        }
        // An empty name fails. Repeating the same job file is accepted, but two different ones
        // fail.
        if (value.isEmpty() || (!job.isEmpty() && job != value)) {
            if (Error)
                *Error = value.isEmpty() ? QStringLiteral("Option --job needs a file name")
                                         : QStringLiteral("Two job files given: %1 and %2").arg(Quoted(job), Quoted(value));
            return false;
        }
        job = value;
    }
    // Without a job, the original arguments are parsed unchanged; they equal rest in that case.
    if (job.isEmpty())
        return ParseArguments(Arguments, Options, Error, nullptr);
    QStringList fromFile;
    std::vector<TJobFileEntry> entries;
    if (!ReadExportJobFile(job, rest, &fromFile, &entries, Error))
        return false;
    // The file's arguments come first and the command line's follow. Keys the command line gives
    // were already left out of fromFile, so an option given in both places is read only from the
    // command line.
    if (!ParseArguments(fromFile + rest, Options, Error, &entries))
        return false;
    // The job's path is recorded only after the combined options have been accepted.
    Options->JobFile = job;
    return true;
}
