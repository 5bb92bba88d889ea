#include "page_formats/OrvoPageFormatManager.h"

#include "support/IniFile.h"

#include <algorithm>
#include <cmath>

namespace {

const QString SectionFormats = QStringLiteral("Formats");
const QString KeyCount = QStringLiteral("Count");
const QString KeyGroup = QStringLiteral("Group");
const QString KeyName = QStringLiteral("Name");
const QString KeyUnits = QStringLiteral("Units");
const QString KeyWidth = QStringLiteral("W");
const QString KeyHeight = QStringLiteral("H");
const QString KeyDpi = QStringLiteral("DPI");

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
    case puCm: return value * 0.393700787;
    case puMm: return value * 0.0393700787;
    case puPx: return value / dpi;
    default: return value; // inches, and any unknown code from a hand-edited file
    }
}

double FromInches(TPageUnits units, double inches, double dpi)
{
    switch (units) {
    case puCm: return inches * 2.54;
    case puMm: return inches * 25.4;
    case puPx: return RoundHalfEven(inches * dpi);
    default: return inches;
    }
}

double ReadDecimal(const TIniFile &ini, const QString &section, const QString &key, double fallback)
{
    double value = 0;
    return ParseDecimal(ini.ReadString(section, key, QString()), &value) ? value : fallback;
}

} // namespace

QString FormatDecimal(double Value)
{
    return QString::number(Value, 'g', 15);
}

bool ParseDecimal(const QString &Text, double *Value)
{
    QString t = Text.trimmed();
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    if (comma >= 0 && !t.contains(QLatin1Char('.')))
        t[comma] = QLatin1Char('.');
    bool ok = false;
    const double v = t.toDouble(&ok); // C locale: '.' separator, no group separators
    if (!ok || !std::isfinite(v))
        return false;
    *Value = v;
    return true;
}

float ConvertPageUnits(TPageUnits FromUnits, TPageUnits ToUnits, float Value, float FromDpi, float ToDpi)
{
    if (FromUnits == ToUnits)
        return Value;
    const double inches = ToInches(FromUnits, static_cast<double>(Value), static_cast<double>(FromDpi));
    return static_cast<float>(FromInches(ToUnits, inches, static_cast<double>(ToDpi)));
}

float ConvertPageUnits(TPageUnits FromUnits, TPageUnits ToUnits, float Value, float Dpi)
{
    return ConvertPageUnits(FromUnits, ToUnits, Value, Dpi, Dpi);
}

TSize TPageFormat::GetSizeInPx(int Dpi) const
{
    const float dpi = static_cast<float>(Dpi == -1 ? PageDpi : Dpi);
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
    Clear();
    const TIniFile ini(FileName);
    const int count = ini.ReadInteger(SectionFormats, KeyCount, 0);
    for (int n = 1; n <= count; ++n) {
        const QString section = FormatSection(n);
        const int group = ini.ReadInteger(section, KeyGroup, Group);
        if (Group != -1 && group != Group)
            continue;
        auto format = std::make_unique<TPageFormat>();
        format->FormatGroup = group;
        format->FormatName = ini.ReadString(section, KeyName, QString());
        format->PageUnits = static_cast<TPageUnits>(ini.ReadInteger(section, KeyUnits, puPx));
        format->PageWidth = ReadDecimal(ini, section, KeyWidth, DefaultWidth);
        format->PageHeight = ReadDecimal(ini, section, KeyHeight, DefaultHeight);
        format->PageDpi = ini.ReadInteger(section, KeyDpi, DefaultDpi);
        Add(std::move(format));
    }
}

bool TPageFormatsManager::SaveToIni(const QString &FileName) const
{
    TIniFile ini(FileName);
    ini.WriteInteger(SectionFormats, KeyCount, Count());
    for (int n = 1; n <= Count(); ++n) {
        const TPageFormat &format = *Formats[static_cast<size_t>(n - 1)];
        const QString section = FormatSection(n);
        ini.WriteInteger(section, KeyGroup, format.FormatGroup);
        ini.WriteString(section, KeyName, format.FormatName);
        ini.WriteInteger(section, KeyUnits, format.PageUnits);
        ini.WriteString(section, KeyWidth, FormatDecimal(std::min(format.PageWidth, format.PageHeight)));
        ini.WriteString(section, KeyHeight, FormatDecimal(std::max(format.PageWidth, format.PageHeight)));
        ini.WriteInteger(section, KeyDpi, format.PageDpi);
    }
    return ini.UpdateFile();
}

TFormats TPageFormatsManager::GetFormats(int GroupIndex) const
{
    TFormats result;
    for (const auto &format : Formats)
        if (format->FormatGroup == GroupIndex)
            result.push_back(format.get());
    return result;
}
