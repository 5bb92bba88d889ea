/*
 * Keeps the paper format list and reads and writes it in an INI file of numbered sections. Each
 * format stores its lengths in its own unit. Every conversion goes through inches in double
 * arithmetic, with 32-bit float values at the edges and pixels tied to a resolution. ReadFromINI
 * walks [Format1] through [FormatCount], filters by group and checks units and lengths. It turns
 * missing sections into formats of defaults until too many in a row show the count to be false.
 * SaveToIni writes the same layout back, and the editor helpers clamp and round converted sizes
 * per unit and reject blank or duplicate names.
 */
#include "page_formats/OrvoPageFormatManager.h"

#include "support/IniFile.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// These are the spellings the file uses; renaming any of them makes existing files read as
// defaults.
const QString SectionFormats = QStringLiteral("Formats");
const QString KeyCount = QStringLiteral("Count");
const QString KeyGroup = QStringLiteral("Group");
const QString KeyName = QStringLiteral("Name");
const QString KeyUnits = QStringLiteral("Units");
const QString KeyWidth = QStringLiteral("W");
const QString KeyHeight = QStringLiteral("H");
const QString KeyDpi = QStringLiteral("DPI");

// Fallbacks for absent values: 1600 by 1200 in pixels, the default unit, at 300 dpi.
constexpr double DefaultWidth = 1600;
constexpr double DefaultHeight = 1200;
constexpr int DefaultDpi = 300;

QString FormatSection(int n)
{
    return QStringLiteral("Format") + QString::number(n);
}

double ToInches(TPageUnits units, double value, double dpi)
{
    switch (units) {
    // The factors are 1/2.54 and 1/25.4; for example, 21 cm gives about 8.2677 in.
    case puCm: return value * 0.393700787;
    case puMm: return value * 0.0393700787;
    // A pixel length is divided by the resolution: 3000 px at 300 dpi gives 10 in.
    case puPx: return value / dpi;
    default: return value; // inches, and any unknown code from a hand-edited file
    }
}

double FromInches(TPageUnits units, double inches, double dpi)
{
    switch (units) {
    case puCm: return inches * 2.54;
    case puMm: return inches * 25.4;
    // Rounded half to even, so 2480.5 px gives 2480.
    case puPx: return RoundHalfEven(inches * dpi);
    default: return inches;
    }
}

// More missing sections in a row than this end the reading: "Count" then claims sections that
// are not there, and a hand-edited or damaged count must not fill the lists with empty formats.
constexpr int MaxMissingSectionsInARow = 8;

// A length as written in the file: absent gives the fallback; present, it must be a number that
// stays finite as the 32-bit float the conversions work with.
bool ReadLength(const TIniFile &ini, const QString &section, const QString &key, double fallback, double *value,
                QString *problem)
{
    if (!ini.ValueExists(section, key)) {
        *value = fallback;
        return true;
    }
    const QString text = ini.ReadString(section, key, QString());
    // "1e39" parses as a double but is above the float maximum (about 3.4e38), so it is rejected;
    // text that does not parse is rejected the same way.
    if (ParseDecimal(text, value) && std::abs(*value) <= double(std::numeric_limits<float>::max()))
        return true;
    *problem = QStringLiteral("%1 \"%2\" is not a finite number").arg(key, text);
    return false;
}

bool ReadUnits(const TIniFile &ini, const QString &section, TPageUnits *units, QString *problem)
{
    if (!ini.ValueExists(section, KeyUnits)) {
        *units = puPx;
        return true;
    }
    const QString text = ini.ReadString(section, KeyUnits, QString());
    bool ok = false;
    // The text is trimmed and read in base 10: " 1 " gives puMm, while "4" or "x" is a problem.
    const int value = text.trimmed().toInt(&ok, 10);
    if (ok && value >= puCm && value <= puInc) {
        *units = static_cast<TPageUnits>(value);
        return true;
    }
    *problem = QStringLiteral("%1 \"%2\" is not 0 (cm), 1 (mm), 2 (pixels) or 3 (inches)").arg(KeyUnits, text);
    return false;
}

} // namespace

QString FormatDecimal(double Value)
{
    // Uses up to 15 significant digits in 'g' form with a point, so 210.5 is written as "210.5".
    return QString::number(Value, 'g', 15);
}

bool ParseDecimal(const QString &Text, double *Value)
{
    QString t = Text.trimmed();
    // Only the first comma is turned into a point, and only when the text has no point: "21,5"
    // gives 21.5, while "1,234.5" stays as it is and fails to parse.
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    if (comma >= 0 && !t.contains(QLatin1Char('.')))
        t[comma] = QLatin1Char('.');
    bool ok = false;
    const double v = t.toDouble(&ok); // C locale: '.' separator, no group separators
    // Parseable non-finite text such as "inf" or "nan" is rejected as well.
    if (!ok || !std::isfinite(v))
        return false;
    *Value = v;
    return true;
}

float ConvertPageUnits(TPageUnits FromUnits, TPageUnits ToUnits, float Value, float FromDpi, float ToDpi)
{
    if (FromUnits == ToUnits)
        return Value;
    // Only the input and the result pass through float; the inch arithmetic runs in double.
    const double inches = ToInches(FromUnits, static_cast<double>(Value), static_cast<double>(FromDpi));
    return static_cast<float>(FromInches(ToUnits, inches, static_cast<double>(ToDpi)));
}

float ConvertPageUnits(TPageUnits FromUnits, TPageUnits ToUnits, float Value, float Dpi)
{
    return ConvertPageUnits(FromUnits, ToUnits, Value, Dpi, Dpi);
}

TSize TPageFormat::GetSizeInPx(int Dpi) const
{
    // Only -1 selects the format's PageDpi; any other value, 0 included, is used as given.
    const float dpi = static_cast<float>(Dpi == -1 ? PageDpi : Dpi);
    // A4 210×297 mm at 300 dpi gives 8.2677 in × 300 = 2480.3, so 2480 px, and 11.6929 in × 300 =
    // 3507.9, so 3508 px; a pixel format returns its stored size, rounded.
    auto px = [&](double length) {
        return RoundHalfEven(ConvertPageUnits(PageUnits, puPx, static_cast<float>(length), dpi, dpi));
    };
    return {px(PageWidth), px(PageHeight)};
}

void TPageFormatsManager::Add(TPageFormat *Format)
{
    Add(std::unique_ptr<TPageFormat>(Format));
}

void TPageFormatsManager::Add(std::unique_ptr<TPageFormat> Format)
{
    if (Format)
        Formats.push_back(std::move(Format));
}

void TPageFormatsManager::Remove(int Index)
{
    if (Index < 0 || Index >= Count())
        return;
    Formats.erase(Formats.begin() + Index);
}

void TPageFormatsManager::Clear()
{
    Formats.clear();
}

void TPageFormatsManager::ReadFromINI(const QString &FileName, int Group)
{
    // The content and problems are reset first, so a missing file leaves an empty list (Count
    // defaults to 0).
    Clear();
    ReadProblems.clear();
    const TIniFile ini(FileName);
    const QString file = QDir::toNativeSeparators(FileName);
    const auto problem = [&](const QString &section, const QString &text) {
        ReadProblems.append(QStringLiteral("\"%1\" [%2]: %3").arg(file, section, text));
    };
    const int count = ini.ReadInteger(SectionFormats, KeyCount, 0);
    int missingInARow = 0;
    int madeOfDefaults = 0; // formats appended for the current run of missing sections
    QStringList missingProblems;
    // n is 64-bit so ++n cannot overflow when Count is the largest int.
    for (qint64 n = 1; n <= count; ++n) {
        const QString section = FormatSection(int(n));
        // A section that exists ends a run of missing ones: the default formats made for that run
        // stay, and their deferred problem lines are committed.
        if (ini.SectionExists(section)) {
            missingInARow = 0;
            madeOfDefaults = 0;
            ReadProblems += missingProblems;
            missingProblems.clear();
        } else if (++missingInARow > MaxMissingSectionsInARow) {
            // The run of missing sections is no gap but the end of the formats.
            Formats.resize(Formats.size() - size_t(madeOfDefaults));
            // With sections 1 to 5 and Count 20, sections 6 to 13 are tolerated, and at n = 14 the
            // run reaches 9: the formats made for 6 to 13 are dropped, their deferred lines are
            // discarded, and this one line names [Format6].
            ReadProblems.append(QStringLiteral("\"%1\" [%2]: %3=%4, but the sections end before [%5]; the rest is not read")
                                    .arg(file, SectionFormats, KeyCount)
                                    .arg(count)
                                    .arg(FormatSection(int(n) - missingInARow + 1)));
            return;
        }
        // A section without Group joins the group being read; when every group is read (-1), it
        // gets -1.
        const int group = ini.ReadInteger(section, KeyGroup, Group);
        if (Group != -1 && group != Group)
            continue;
        auto format = std::make_unique<TPageFormat>();
        format->FormatGroup = group;
        format->FormatName = ini.ReadString(section, KeyName, QString());
        format->PageDpi = ini.ReadInteger(section, KeyDpi, DefaultDpi);
        QString why;
        // The unit is checked first, and the first failure stops the other checks, so a format
        // gets one problem line and is dropped.
        if (!ReadUnits(ini, section, &format->PageUnits, &why)
            || !ReadLength(ini, section, KeyWidth, DefaultWidth, &format->PageWidth, &why)
            || !ReadLength(ini, section, KeyHeight, DefaultHeight, &format->PageHeight, &why)) {
            problem(section, why + QStringLiteral("; the format is left out"));
            continue;
        }
        // The problem line of a format made from a missing section is held back until a real
        // section follows or the loop ends, so a run that turns out to be the end leaves no such
        // lines.
        if (missingInARow > 0) {
            ++madeOfDefaults;
            missingProblems.append(QStringLiteral("\"%1\" [%2]: the section is missing; the format it stands for has "
                                                  "no name and is not offered")
                                       .arg(file, section));
        } else if (format->FormatName.trimmed().isEmpty()) {
            problem(section, QStringLiteral("the format has no name and is not offered"));
        }
        Add(std::move(format));
    }
    // Commits the held-back lines when the loop ends before the limit: with Count 10 and sections
    // 1 to 5, formats 6 to 10 stay and are reported.
    ReadProblems += missingProblems;
}

bool TPageFormatsManager::SaveToIni(const QString &FileName) const
{
    TIniFile ini(FileName);
    // Sections are renumbered from 1 in list order; sections numbered above the new Count stay in
    // the file, but reading stops at Count.
    ini.WriteInteger(SectionFormats, KeyCount, Count());
    for (int n = 1; n <= Count(); ++n) {
        const TPageFormat &format = *Formats[static_cast<size_t>(n - 1)];
        const QString section = FormatSection(n);
        ini.WriteInteger(section, KeyGroup, format.FormatGroup);
        ini.WriteString(section, KeyName, format.FormatName);
        ini.WriteInteger(section, KeyUnits, format.PageUnits);
        // The smaller side is written as W and the larger as H, so a 297×210 format reads back as
        // 210×297.
        ini.WriteString(section, KeyWidth, FormatDecimal(std::min(format.PageWidth, format.PageHeight)));
        ini.WriteString(section, KeyHeight, FormatDecimal(std::max(format.PageWidth, format.PageHeight)));
        ini.WriteInteger(section, KeyDpi, format.PageDpi);
    }
    return ini.UpdateFile();
}

TFormats TPageFormatsManager::GetNamedFormats(int GroupIndex) const
{
    TFormats result;
    // Names that are blank after trimming are excluded, which matches what ReadFromINI reports as
    // not offered.
    for (const auto &format : Formats)
        if (format->FormatGroup == GroupIndex && !format->FormatName.trimmed().isEmpty())
            result.push_back(format.get());
    return result;
}

TFormats TPageFormatsManager::GetFormats(int GroupIndex) const
{
    TFormats result;
    for (const auto &format : Formats)
        if (format->FormatGroup == GroupIndex)
            result.push_back(format.get());
    return result;
}

namespace {

// Indexed by TPageUnits: centimetres, millimetres, pixels, inches.
constexpr TPageUnitLimits UnitLimits[] = {
    {1, 2, 160, 1},
    {0, 20, 1600, 1},
    {0, 2, 30000, 10},
    {2, 1, 63, 0.01},
};

} // namespace

const TPageUnitLimits *PageUnitLimits(int Units)
{
    // Rejects negative codes and codes past the table; the table order must follow the TPageUnits
    // values.
    return Units >= 0 && Units < int(std::size(UnitLimits)) ? &UnitLimits[Units] : nullptr;
}

double ConvertPageSize(TPageUnits FromUnits, TPageUnits ToUnits, double Value, int Dpi)
{
    const TPageUnitLimits *from = PageUnitLimits(FromUnits);
    const TPageUnitLimits *to = PageUnitLimits(ToUnits);
    // NaN or infinity is returned unchanged.
    if (FromUnits == ToUnits || !from || !to || !std::isfinite(Value))
        return Value;
    // A format made in the editor has no resolution of its own: the dialog's default then.
    const float dpi = Dpi > 0 ? float(Dpi) : 300.0f;
    // 210 mm to cm gives 21 within 1–160; 100 px at 300 dpi to inches gives 0.333, which is
    // clamped up to the 1 in minimum; 5000 mm to cm gives 500, which is clamped down to 160.
    const double converted =
        std::clamp(double(ConvertPageUnits(FromUnits, ToUnits, float(Value), dpi)), to->MinValue, to->MaxValue);
    // The scale is 100 for cm and inches and 1 for mm and pixels, so rounding keeps 2 or 0
    // decimals.
    const double scale = std::pow(10.0, to->DecimalPlaces);
    return RoundHalfEven(converted * scale) / scale;
}

TFormatNameProblem CheckFormatName(const TPageFormatsManager &Formats, int Index, const QString &Name)
{
    const QString name = Name.trimmed();
    if (name.isEmpty())
        return TFormatNameProblem::Empty;
    // The format at Index is skipped, so keeping a format's own name is not Taken; an Index of -1
    // compares against every format.
    for (int i = 0; i < Formats.Count(); ++i)
        if (i != Index && Formats.Formats[size_t(i)]->FormatName.trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return TFormatNameProblem::Taken;
    return TFormatNameProblem::None;
}
