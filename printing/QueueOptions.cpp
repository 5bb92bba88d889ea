/*
 * Asks the print server, through libcups, which job options a named queue takes, and checks a
 * job's choices against them. ReadQueueOptions opens the destination and its info and builds the
 * candidate names: the four photo options first, then the queue's job creation attributes minus
 * those SetByTheProgram reserves. It keeps each name ReadOption can turn into a TQueueOption,
 * which is either a list of IPP words with the queue's own texts or an integer range.
 * ChoicesAsOptions flattens TPrinterChoices into name/value pairs, and CheckJobOptions then checks
 * them in order, stopping at the first refusal. PrinterReasonText stands apart and turns a printer
 * state reason keyword into words.
 */
#include "printing/QueueOptions.h"

#include <cups/cups.h>

#include <QByteArray>

#include <memory>

namespace {

// Frees the single destination that cupsGetNamedDest returns, so the unique_ptr releases it on
// every early return.
struct TDestDeleter
{
    void operator()(cups_dest_t *Dest) const { cupsFreeDests(1, Dest); }
};
// Frees the result of cupsCopyDestInfo the same way.
struct TInfoDeleter
{
    void operator()(cups_dinfo_t *Info) const { cupsFreeDestInfo(Info); }
};

// Every job gets these from the layout; a user's value would put the sheets off the paper.
bool SetByTheProgram(const QString &Name)
{
    // The match is exact and case-sensitive. These names are both left out of what
    // ReadQueueOptions lists and refused outright by CheckJobOptions.
    static const char *const own[] = {"media",           "media-col",        "print-scaling",
                                      "orientation-requested", "fit-to-page", "job-name",
                                      "ipp-attribute-fidelity", "document-format", "number-up",
                                      "number-up-layout", "page-ranges"};
    for (const char *o : own)
        if (Name == QLatin1String(o))
            return true;
    return false;
}

// One value of a -supported or -default attribute as a job gives it.
QString ValueText(const char *Name, ipp_attribute_t *Attribute, int Index)
{
    switch (ippGetValueTag(Attribute)) {
    // An enumeration becomes its IPP keyword through ippEnumString, so a job gives "high" rather
    // than the number 5.
    case IPP_TAG_ENUM: return QString::fromUtf8(ippEnumString(Name, ippGetInteger(Attribute, Index)));
    case IPP_TAG_INTEGER: return QString::number(ippGetInteger(Attribute, Index));
    case IPP_TAG_BOOLEAN: return ippGetBoolean(Attribute, Index) ? QStringLiteral("true") : QStringLiteral("false");
    case IPP_TAG_RESOLUTION: {
        ipp_res_t units = IPP_RES_PER_INCH;
        int y = 0;
        const int x = ippGetResolution(Attribute, Index, &y, &units);
        // For example 600 by 600 per inch gives "600x600dpi"; any unit other than per inch is
        // written as dpcm.
        return QStringLiteral("%1x%2%3").arg(x).arg(y).arg(units == IPP_RES_PER_INCH ? QStringLiteral("dpi")
                                                                                    : QStringLiteral("dpcm"));
    }
    case IPP_TAG_KEYWORD:
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_TEXT:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_URI:
    case IPP_TAG_MIMETYPE: {
        const char *s = ippGetString(Attribute, Index, nullptr);
        return s ? QString::fromUtf8(s) : QString();
    }
    // Any other tag gives an empty string, which ReadOption skips as a value.
    default: return QString();
    }
}

// The option Name as the queue lists it; false when it lists no values a job could give.
bool ReadOption(cups_dest_t *Dest, cups_dinfo_t *Info, const QString &Name, TQueueOption *Option)
{
    const QByteArray name = Name.toUtf8();
    ipp_attribute_t *supported = cupsFindDestSupported(CUPS_HTTP_DEFAULT, Dest, Info, name.constData());
    // A missing or empty -supported attribute means the queue offers no choice for this name.
    if (!supported || ippGetCount(supported) < 1)
        return false;
    TQueueOption o;
    o.Name = Name;
    const ipp_tag_t tag = ippGetValueTag(supported);
    // Collections and out-of-band values are not turned into text values here, so such options are
    // left out.
    if (tag == IPP_TAG_BEGIN_COLLECTION || tag == IPP_TAG_NOVALUE || tag == IPP_TAG_UNKNOWN)
        return false;
    if (tag == IPP_TAG_INTEGER && Name == QLatin1String("job-priority")) {
        // The number of priorities, 1 the lowest.
        o.Min = 1;
        // The job-priority -supported value is a single integer, the count of levels; 100 gives
        // the range 1-100.
        o.Max = ippGetInteger(supported, 0);
    } else if (tag == IPP_TAG_RANGE) {
        int upper = 0;
        // Only the first range is read: ippGetRange returns the lower bound and writes the upper
        // one.
        o.Min = ippGetRange(supported, 0, &upper);
        o.Max = upper;
    } else if (tag == IPP_TAG_BOOLEAN && ippGetCount(supported) == 1) {
        // "true" alone means the choice exists, either way.
        o.Values = {QStringLiteral("true"), QStringLiteral("false")};
    } else {
        for (int i = 0; i < ippGetCount(supported); ++i) {
            const QString value = ValueText(name.constData(), supported, i);
            // Empty texts (tags ValueText does not handle) and repeated values are dropped, and
            // the queue's order is kept.
            if (value.isEmpty() || o.Values.contains(value))
                continue;
            o.Values << value;
        }
    }
    // An option with no values is kept only as a range. IsRange also needs Max > 0 and Max >= Min,
    // so a range of 0-0 is dropped.
    if (o.Values.isEmpty() && !o.IsRange())
        return false;
    for (const QString &value : o.Values) {
        const QByteArray v = value.toUtf8();
        // Texts stays parallel to Values, one entry per value; the value itself stands in when the
        // server gives no text or an empty one.
        const char *text = cupsLocalizeDestValue(CUPS_HTTP_DEFAULT, Dest, Info, name.constData(), v.constData());
        o.Texts << (text && *text ? QString::fromUtf8(text) : value);
    }
    // The default is the first value of the -default attribute, in the same text form as Values;
    // it stays empty when the queue names none.
    if (ipp_attribute_t *standard = cupsFindDestDefault(CUPS_HTTP_DEFAULT, Dest, Info, name.constData()))
        if (ippGetCount(standard) > 0)
            o.Default = ValueText(name.constData(), standard, 0);
    *Option = o;
    return true;
}

} // namespace

// A range reads as "Min-Max", for example "1-9999"; otherwise the values are joined with ", ".
QString TQueueOption::Allowed() const
{
    if (IsRange())
        return QStringLiteral("%1-%2").arg(Min).arg(Max);
    return Values.join(QStringLiteral(", "));
}

// Linear search by exact name. The pointer points into Options and holds only while that list is
// unchanged.
const TQueueOption *TQueueOptions::Find(const QString &Name) const
{
    for (const TQueueOption &o : Options)
        if (o.Name == Name)
            return &o;
    return nullptr;
}

QStringList TQueueOptions::Names() const
{
    QStringList names;
    for (const TQueueOption &o : Options)
        names << o.Name;
    return names;
}

TQueueOptions ReadQueueOptions(const QString &Queue)
{
    TQueueOptions options;
    // An empty name gives Known false and no options, the same as a queue the server does not
    // know.
    if (Queue.isEmpty())
        return options;
    const QByteArray queue = Queue.toUtf8();
    const std::unique_ptr<cups_dest_t, TDestDeleter> dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(), nullptr));
    if (!dest)
        return options;
    const std::unique_ptr<cups_dinfo_t, TInfoDeleter> info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (!info)
        return options;
    // Known is set as soon as the server describes the queue, even if none of its options turns
    // out to be readable.
    options.Known = true;

    // The photo options first; a PPD queue lists them outside the job creation attributes.
    QStringList names = {QLatin1String(MediaTypeOption), QLatin1String(PrintQualityOption),
                         QLatin1String(TrayOption), QLatin1String(ColorModeOption)};
    if (ipp_attribute_t *creation =
            cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "job-creation-attributes"))
        for (int i = 0; i < ippGetCount(creation); ++i) {
            const QString name = QString::fromUtf8(ippGetString(creation, i, nullptr));
            // Names already seeded and the names the program sets itself are skipped, so each name
            // is read once.
            if (!name.isEmpty() && !names.contains(name) && !SetByTheProgram(name))
                names << name;
        }
    for (const QString &name : names) {
        TQueueOption option;
        // Names the queue does not describe are dropped, so a photo option appears only when the
        // queue has it.
        if (ReadOption(dest.get(), info.get(), name, &option))
            options.Options << option;
    }
    return options;
}

TJobOptions ChoicesAsOptions(const TPrinterChoices &Choices)
{
    TJobOptions options;
    // Only non-empty choices become options, in the fixed order media type, quality, tray, colour
    // mode. Choices.Other follows as given, with nothing removed.
    const QPair<const char *, const QString *> named[] = {{MediaTypeOption, &Choices.MediaType},
                                                          {PrintQualityOption, &Choices.Quality},
                                                          {TrayOption, &Choices.Tray},
                                                          {ColorModeOption, &Choices.ColorMode}};
    for (const auto &n : named)
        if (!n.second->isEmpty())
            options.append({QLatin1String(n.first), *n.second});
    options << Choices.Other;
    return options;
}

TJobError CheckJobOptions(const TQueueOptions &Options, TJobOptions *Choices, const QString &Queue)
{
    // Taken by reference, because an accepted value is rewritten in place.
    for (auto &choice : *Choices) {
        const QString &name = choice.first;
        TJobError refused;
        // Reserved names are refused before the lookup, so a job's choices cannot override what
        // the layout sets.
        if (SetByTheProgram(name)) {
            refused = TJobError::Of(TJobErrorKind::OptionByLayout, Queue);
            refused.Words = {name};
            return refused;
        }
        const TQueueOption *option = Options.Find(name);
        if (!option) {
            refused = TJobError::Of(TJobErrorKind::OptionMissing, Queue);
            // Words holds the refused name followed by every option the queue offers.
            refused.Words = QStringList{name} + Options.Names();
            return refused;
        }
        bool taken = false;
        if (option->IsRange()) {
            bool ok = false;
            const int n = choice.second.toInt(&ok);
            // A range value must be a whole number within Min..Max inclusive; against 1-9999, both
            // "0" and "5x" are refused.
            taken = ok && n >= option->Min && n <= option->Max;
        } else {
            // The match ignores letter case, and a match replaces the value with the queue's
            // spelling: "HIGH" becomes "high".
            for (const QString &value : option->Values)
                if (value.compare(choice.second, Qt::CaseInsensitive) == 0) {
                    choice.second = value;
                    taken = true;
                    break;
                }
        }
        if (!taken) {
            refused = TJobError::Of(TJobErrorKind::OptionValueRefused, Queue);
            // Words holds the name, the value as given and the allowed values as Allowed() lists
            // them.
            refused.Words = {name, choice.second, option->Allowed()};
            return refused;
        }
    }
    // A default-constructed TJobError stands for no failure.
    return TJobError();
}

QString PrinterReasonText(const QString &Reason)
{
    QString key = Reason;
    // Only the first matching suffix counts, and a report gives no text. "media-empty-error"
    // leaves the key "media-empty".
    for (const char *suffix : {"-error", "-warning", "-report"})
        if (key.endsWith(QLatin1String(suffix))) {
            if (QLatin1String(suffix) == QLatin1String("-report"))
                return QString();
            key.chop(qsizetype(qstrlen(suffix)));
            break;
        }
    static const struct { const char *Key; const char *Text; } reasons[] = {
        {"media-empty", "the printer is out of paper"},
        {"media-needed", "the printer needs paper loaded"},
        {"media-jam", "the paper is jammed"},
        {"media-low", "the printer is low on paper"},
        {"input-tray-missing", "a paper tray is missing"},
        {"marker-supply-empty", "the ink or toner is empty"},
        {"toner-empty", "the toner is empty"},
        {"marker-supply-low", "the ink or toner is low"},
        {"toner-low", "the toner is low"},
        {"marker-waste-full", "the waste ink container is full"},
        {"door-open", "a door of the printer is open"},
        {"cover-open", "a cover of the printer is open"},
        {"offline", "the printer is offline"},
        {"shutdown", "the printer is switched off"},
        {"paused", "the printer is stopped"},
        {"connecting-to-device", "the printer cannot be reached"},
        {"timed-out", "the printer does not answer"},
        {"other", "the printer reports a problem"},
    };
    // An empty key, or "none" once the suffix is removed, means nothing is wrong.
    if (key.isEmpty() || key == QLatin1String("none"))
        return QString();
    for (const auto &r : reasons)
        if (key == QLatin1String(r.Key))
            return QLatin1String(r.Text);
    // An unknown reason is quoted whole, suffix included: "foo-warning" gives the printer reports
    // "foo-warning".
    return QStringLiteral("the printer reports \"%1\"").arg(Reason);
}
