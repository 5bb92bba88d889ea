#pragma once

#include "support/Geometry.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// Length units of a paper format. The numbers are stored in the formats file: never change them.
enum TPageUnits : uint8_t {
    puCm = 0,
    puMm = 1,
    puPx = 2, // pixels at the format's or the caller's resolution
    puInc = 3,
};

// One paper format: a named width and height in one unit, with a resolution.
class TPageFormat
{
public:
    int FormatGroup = -1;   // several tools share one file; each lists its own group
    QString FormatName;
    TPageUnits PageUnits = puPx;
    double PageWidth = 0;
    double PageHeight = 0;
    int PageDpi = 0;        // the dialog sets it to the output resolution before asking for sizes

    // Size in whole pixels at Dpi (-1: the format's own PageDpi). A format kept in pixels
    // returns its stored size whatever the resolution.
    TSize GetSizeInPx(int Dpi) const;
};

// References to formats owned by a TPageFormatsManager.
using TFormats = std::vector<TPageFormat *>;

// Converts a length between units through inches, with 32-bit float inputs and result.
// Pixels use FromDpi on the way in and ToDpi on the way out; a conversion to pixels is rounded
// to whole pixels (halves to even). Equal units return Value unchanged.
float ConvertPageUnits(TPageUnits FromUnits, TPageUnits ToUnits, float Value, float FromDpi, float ToDpi);
float ConvertPageUnits(TPageUnits FromUnits, TPageUnits ToUnits, float Value, float Dpi);

// The collection of paper formats and its file, PrintFormats.ini.
class TPageFormatsManager
{
public:
    std::vector<std::unique_ptr<TPageFormat>> Formats;

    // Takes ownership; null is ignored.
    void Add(TPageFormat *Format);
    void Add(std::unique_ptr<TPageFormat> Format);
    // Frees the format at Index (0-based); an index out of range changes nothing.
    void Remove(int Index);
    void Clear();
    int Count() const { return static_cast<int>(Formats.size()); }

    // Replaces the content with the formats of Group (-1: every group) from the file. A missing
    // or unreadable file reads as empty; absent values take their defaults. A format whose
    // size is not a finite number or whose unit is unknown is left out, a missing section gives
    // a format of defaults, and reading stops after more than a few missing sections in a row
    // (a "Count" far beyond the sections). ReadProblems says what was left out or not offered.
    void ReadFromINI(const QString &FileName, int Group);
    // What the last ReadFromINI left out, or read but will not offer, one line each naming the
    // file and the section, for a warning to the user.
    QStringList ReadProblems;
    // Writes every format (stored as portrait) into the file, keeping what else the file holds.
    // True when the file is complete on disk; a failed write leaves the old file as it was.
    bool SaveToIni(const QString &FileName) const;
    // The formats whose FormatGroup equals GroupIndex, in order (-1 selects group -1 only).
    TFormats GetFormats(int GroupIndex) const;
    // The formats of GetFormats that have a name: the ones a user is offered to choose from.
    TFormats GetNamedFormats(int GroupIndex) const;
};

// Decimal numbers in the formats file: always written with a point, read with a point or a comma.
QString FormatDecimal(double Value);
bool ParseDecimal(const QString &Text, double *Value);

// What a format's width and height may be in each unit as the formats editor takes them: the
// decimals shown, the smallest and the largest size (room for every real paper up to a 1600 mm
// roll, and pixel formats up to 30,000), and the step of the arrows.
struct TPageUnitLimits
{
    int DecimalPlaces;
    double MinValue;
    double MaxValue;
    double Increment;
};
// Null for a code that is no unit.
const TPageUnitLimits *PageUnitLimits(int Units);

// A format's size in another unit, for the paper to keep its size when the user switches units:
// converted through inches (pixels at Dpi, or 300 dpi when Dpi is not above 0), rounded to the
// decimals the unit shows (halves to even) and kept within its limits. Between equal units, or
// from or to a code that is no unit, the value stays.
double ConvertPageSize(TPageUnits FromUnits, TPageUnits ToUnits, double Value, int Dpi);

// Why Name cannot be the name of the format at Index among Formats: empty (nothing but blanks),
// or taken by another format (compared without the blanks around it and without regard to
// letter case, as the lists cannot show the difference well).
enum class TFormatNameProblem { None, Empty, Taken };
TFormatNameProblem CheckFormatName(const TPageFormatsManager &Formats, int Index, const QString &Name);
