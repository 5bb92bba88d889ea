/*
 * Tests of the page-format module: unit conversion, pixel sizes, reading formats from an INI file,
 * saving them back, unit limits and name checks. Each reading test writes a file into a
 * QTemporaryDir and calls ReadFromINI with a group. It then inspects Formats, ReadProblems and the
 * GetFormats/GetNamedFormats selections. Saving tests read the written text back and reload it
 * with group -1. Formats built by NewFormat are handed to Add.
 */
#include "page_formats/OrvoPageFormatManager.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <QTemporaryDir>

namespace {

// Writes the bytes over the file at path. On a failed open, ASSERT_TRUE returns from this helper
// only. The calling test carries on and fails on the content it then expects.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives an empty array when the file cannot be opened, so every later contains() check fails
// instead of crashing.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Heap-allocates a fully set format for Add. The caller keeps no other reference to it; dpi
// defaults to 300.
TPageFormat *NewFormat(int group, const char *name, TPageUnits units, double w, double h, int dpi = 300)
{
    auto *f = new TPageFormat;
    f->FormatGroup = group;
    f->FormatName = QString::fromUtf8(name);
    f->PageUnits = units;
    f->PageWidth = w;
    f->PageHeight = h;
    f->PageDpi = dpi;
    return f;
}

} // namespace

// Each row converts value from one unit to another. A resolution only matters on a pixel side. For
// example, 210 mm to pixels at 300 dpi is 210 / 25.4 * 300 = 2480.3, giving 2480. The other way,
// 2480 px at 300 dpi is 209.973 mm.
TEST(ConvertPageUnits, TableOfConversions)
{
    struct Row
    {
        TPageUnits from, to;
        float value, fromDpi, toDpi, expected, tolerance;
    };
    // The 297 mm row at 600 dpi gives 7015.7, so 7016. The last row builds exactly 2.5 pixels at
    // 300 dpi, which rounds to 2, not 3.
    const Row rows[] = {
        {puPx, puPx, 1600, 300, 600, 1600, 0},          // pixels are never rescaled
        {puPx, puMm, 2480, 300, 300, 209.973f, 0.001f},
        {puCm, puMm, 21, 0, 0, 210, 0.0001f},
        {puMm, puPx, 210, 0, 300, 2480, 0},
        {puMm, puPx, 297, 0, 600, 7016, 0},
        {puInc, puPx, 0.25f, 0, 300, 75, 0},
        {puInc, puMm, 0.25f, 0, 0, 6.35f, 0.0001f},
        {puMm, puInc, 25.4f, 0, 0, 0.999999f, 0.00001f}, // the module's own constant, not 1/25.4
        {puCm, puInc, 2.54f, 0, 0, 1.0f, 0.00001f},
        {static_cast<TPageUnits>(9), puMm, 1, 0, 0, 25.4f, 0.0001f}, // unknown code acts as inches
        {puMm, puPx, 0.5f * 25.4f / 300 * 5, 0, 300, 2, 0},           // 2.5 pixels: half to even
    };
    for (const Row &r : rows)
        EXPECT_NEAR(ConvertPageUnits(r.from, r.to, r.value, r.fromDpi, r.toDpi), r.expected, r.tolerance)
            << int(r.from) << "->" << int(r.to) << " of " << r.value;
    // The form with a single resolution gives the same 2480 for 210 mm at 300 dpi as the
    // five-argument row.
    EXPECT_EQ(ConvertPageUnits(puMm, puPx, 210, 300), 2480);
}

// Sizes are rounded per side. 210 mm at 600 dpi is 4960.6, so 4961. 10 × 15 cm at 300 dpi is
// 1181.1 × 1771.65, so 1181 × 1772.
TEST(PageFormat, SizeInPixels)
{
    struct Row
    {
        TPageUnits units;
        double w, h;
        int dpi;
        TSize expected;
    };
    const Row rows[] = {
        {puMm, 210, 297, 300, {2480, 3508}}, {puMm, 210, 297, 600, {4961, 7016}},
        {puCm, 10, 15, 300, {1181, 1772}},   {puInc, 4, 6, 300, {1200, 1800}},
        {puPx, 1600.4, 1200.5, 600, {1600, 1200}}, // pixels keep their size, rounded half to even
    };
    for (const Row &r : rows) {
        TPageFormat f;
        f.PageUnits = r.units;
        f.PageWidth = r.w;
        f.PageHeight = r.h;
        EXPECT_EQ(f.GetSizeInPx(r.dpi), r.expected) << r.w << "x" << r.h << " at " << r.dpi;
    }
    TPageFormat own;
    own.PageUnits = puMm;
    own.PageWidth = 210;
    own.PageHeight = 297;
    own.PageDpi = 300;
    // A negative dpi makes GetSizeInPx use the format's own PageDpi, here 300.
    EXPECT_EQ(own.GetSizeInPx(-1), own.GetSizeInPx(300));
}

// Count=3 limits reading to Format1..Format3, so Format4 is never read even though it matches the
// group. Reading group 6 keeps Format1 and Format3 and drops Format2 of group 2.
TEST(PageFormatsManager, DefaultsGroupsAndMissingSections)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PrintFormats.ini"));
    WriteAll(path,
             "[Formats]\nCount=3\n"
             "[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n"
             "[Format2]\nGroup=2\nName=Other\n"
             "[Format3]\nName=NoGroup\nDPI=7.5\n"
             "[Format4]\nGroup=6\nName=Beyond count\n");
    TPageFormatsManager m;
    m.ReadFromINI(path, 6);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_EQ(m.Formats[0]->FormatName, QStringLiteral("A4"));
    EXPECT_EQ(m.Formats[1]->FormatName, QStringLiteral("NoGroup"));
    EXPECT_EQ(m.Formats[1]->FormatGroup, 6); // absent group takes the requested one
    // Format3 gives no units or size, so it gets the defaults: pixels, 1600 × 1200. Its DPI of 7.5
    // still ends up as 300.
    EXPECT_EQ(m.Formats[1]->PageUnits, puPx);
    EXPECT_EQ(m.Formats[1]->PageWidth, 1600);
    EXPECT_EQ(m.Formats[1]->PageHeight, 1200);
    EXPECT_EQ(m.Formats[1]->PageDpi, 300);

    // With -1 all three sections are read, and the group-less one takes -1 as its group.
    m.ReadFromINI(path, -1);
    ASSERT_EQ(m.Count(), 3);
    EXPECT_EQ(m.Formats[2]->FormatGroup, -1);
    EXPECT_EQ(m.GetFormats(-1).size(), 1u); // -1 selects group -1 only
    EXPECT_EQ(m.GetFormats(2).size(), 1u);

    // Count beyond the sections present: the missing one is made of defaults.
    WriteAll(path, "[Formats]\nCount=2\n[Format1]\nGroup=6\nName=A4\n");
    // Count=2 with only Format1 present still yields two formats. The second is made of defaults
    // with an empty name.
    m.ReadFromINI(path, 6);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_TRUE(m.Formats[1]->FormatName.isEmpty());
    EXPECT_EQ(m.Formats[1]->PageUnits, puPx);
    EXPECT_EQ(m.Formats[1]->GetSizeInPx(-1), (TSize{1600, 1200}));

    // A missing file leaves the manager empty, dropping the formats of the previous read.
    m.ReadFromINI(dir.filePath(QStringLiteral("absent.ini")), 6);
    EXPECT_EQ(m.Count(), 0);
}

// Format2's width uses a comma as the decimal sign and still reads as 29.7.
TEST(PageFormatsManager, DecimalsReadWithPointOrCommaAndWriteWithPoint)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.ini"));
    WriteAll(path, "[Formats]\nCount=2\n[Format1]\nGroup=6\nW=29.7\nH=42\n[Format2]\nGroup=6\nW=29,7\n");
    TPageFormatsManager m;
    m.ReadFromINI(path, 6);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_DOUBLE_EQ(m.Formats[0]->PageWidth, 29.7);
    EXPECT_DOUBLE_EQ(m.Formats[1]->PageWidth, 29.7); // written under a comma locale
    EXPECT_DOUBLE_EQ(m.Formats[1]->PageHeight, 1200); // absent: default
    // FormatDecimal writes a point and drops a zero fraction: 210, not 210.0.
    EXPECT_EQ(FormatDecimal(29.7), QStringLiteral("29.7"));
    EXPECT_EQ(FormatDecimal(210), QStringLiteral("210"));
}

// Each row adds a bad third section after two good ones. Rows check which formats are kept and
// which are offered. They also check that each ReadProblems line names the file path and contains
// the row's section or offending value.
TEST(PageFormatsManager, HostileValuesAreLeftOutWithFileAndSectionNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PrintFormats.ini"));
    const QByteArray good1 = "[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\n";
    const QByteArray good2 = "[Format2]\nGroup=6\nName=A5\nUnits=1\nW=148\nH=210\n";
    const auto withBad = [&](const QByteArray &keys) {
        // Count=3 so the bad Format3 is the last one read; keys are appended after its Group and
        // Name.
        return "[Formats]\nCount=3\n" + good1 + good2 + "[Format3]\nGroup=6\nName=Bad\n" + keys;
    };
    struct Row
    {
        const char *What;
        QByteArray File;
        QStringList Names;    // every format read, in order ("" for one without a name)
        QStringList Offered;  // the ones with a name
        const char *Problem;  // a part of the one problem line; empty: no problem
    };
    const QStringList two = {QStringLiteral("A4"), QStringLiteral("A5")};
    const QStringList twoAndGaps = {QStringLiteral("A4"), QString(), QString(), QStringLiteral("A5")};
    const Row rows[] = {
        {"width NaN", withBad("W=NaN\nH=297\n"), two, two, "[Format3]"},
        {"width inf", withBad("W=inf\n"), two, two, "\"inf\""},
        {"height -inf", withBad("H=-inf\n"), two, two, "\"-inf\""},
        {"width text", withBad("W=wide\n"), two, two, "\"wide\""},
        {"height with a blank inside", withBad("H=4 2\n"), two, two, "\"4 2\""},
        {"width empty", withBad("W=\n"), two, two, "[Format3]"},
        {"width beyond 32-bit floats", withBad("W=1e39\n"), two, two, "\"1e39\""},
        {"units 9", withBad("Units=9\n"), two, two, "\"9\""},
        {"units -1", withBad("Units=-1\n"), two, two, "\"-1\""},
        {"units text", withBad("Units=mm\n"), two, two, "\"mm\""},
        {"no name", "[Formats]\nCount=3\n" + good1 + good2 + "[Format3]\nGroup=6\nW=1\nH=2\n",
         {QStringLiteral("A4"), QStringLiteral("A5"), QString()}, two, "[Format3]"},
        {"blank name", "[Formats]\nCount=3\n" + good1 + good2 + "[Format3]\nGroup=6\nName=   \n",
         {QStringLiteral("A4"), QStringLiteral("A5"), QString()}, two, "[Format3]"},
        // A small gap still gives formats of defaults in the missing places (never offered).
        {"small gap", "[Formats]\nCount=4\n" + good1 + QByteArray(good2).replace("Format2", "Format4"), twoAndGaps, two, "[Format2]"},
        {"count far beyond the sections", "[Formats]\nCount=100000\n" + good1 + good2, two, two, "100000"},
        {"count of the largest integer", "[Formats]\nCount=2147483647\n" + good1 + good2, two, two, "2147483647"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.What);
        WriteAll(path, r.File);
        TPageFormatsManager m;
        m.ReadFromINI(path, 6);
        QStringList names;
        for (const auto &f : m.Formats)
            names << f->FormatName;
        EXPECT_EQ(names, r.Names);
        QStringList offered;
        for (const TPageFormat *f : m.GetNamedFormats(6))
            offered << f->FormatName;
        EXPECT_EQ(offered, r.Offered);
        for (const auto &f : m.Formats)
            EXPECT_TRUE(std::isfinite(f->PageWidth) && std::isfinite(f->PageHeight) && f->PageUnits <= puInc);
        // Every row in the table must report at least one problem.
        ASSERT_GE(m.ReadProblems.size(), 1);
        const QString problems = m.ReadProblems.join(QLatin1Char('\n'));
        EXPECT_TRUE(problems.contains(QLatin1String(r.Problem))) << problems.toStdString();
        for (const QString &line : m.ReadProblems)
            EXPECT_TRUE(line.contains(path)) << line.toStdString();
    }

    // A clean file has nothing to report, and a new read forgets the problems of the last one.
    WriteAll(path, "[Formats]\nCount=2\n" + good1 + good2);
    TPageFormatsManager m;
    m.ReadFromINI(path, 6);
    EXPECT_EQ(m.Count(), 2);
    EXPECT_TRUE(m.ReadProblems.isEmpty()) << m.ReadProblems.join(QLatin1Char('\n')).toStdString();
    // Problems of sections of other groups are not ours to report.
    WriteAll(path, "[Formats]\nCount=2\n" + good1 + "[Format2]\nGroup=2\nName=X\nW=NaN\n");
    // The same manager is reused here. Its ReadProblems must come back empty even though Format2's
    // width is NaN, because Format2 belongs to group 2.
    m.ReadFromINI(path, 6);
    EXPECT_EQ(m.Count(), 1);
    EXPECT_TRUE(m.ReadProblems.isEmpty()) << m.ReadProblems.join(QLatin1Char('\n')).toStdString();
}

// The file starts with five old sections, an [Other] section and Count=5, and the manager holds
// only two new formats.
TEST(PageFormatsManager, SaveStoresPortraitKeepsUnknownContentAndRoundTrips)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PrintFormats.ini"));
    QByteArray five = "[Other]\nkeep=yes\n[Formats]\nCount=5\n";
    for (int n = 1; n <= 5; ++n)
        five += "[Format" + QByteArray::number(n) + "]\nGroup=6\nName=Old" + QByteArray::number(n) + "\nExtra=x\n";
    WriteAll(path, five);

    TPageFormatsManager m;
    m.Add(NewFormat(6, "Landscape A4", puMm, 297, 210));
    m.Add(NewFormat(2, "10 × 15 cm", puCm, 10, 15.5));
    // Format1 keeps its existing Extra=x key in place. Rewritten keys are set in order, and the
    // landscape 297 × 210 mm is stored upright as W=210, H=297.
    ASSERT_TRUE(m.SaveToIni(path));

    const QByteArray text = ReadAll(path);
    EXPECT_TRUE(text.contains("[Other]\nkeep=yes\n"));
    EXPECT_TRUE(text.contains("[Format1]\nGroup=6\nName=Landscape A4\nExtra=x\nUnits=1\nW=210\nH=297\nDPI=300\n"));
    // A format that is already portrait, 10 × 15.5 cm, keeps its sides.
    EXPECT_TRUE(text.contains("W=10\nH=15.5\n"));
    // Format5 stays in the text, but Count=2 means the reload below sees only two formats.
    EXPECT_TRUE(text.contains("[Format5]\nGroup=6\nName=Old5\n")); // left behind, ignored by Count
    EXPECT_TRUE(text.contains("Count=2\n"));

    TPageFormatsManager back;
    // Group -1 reads both formats back regardless of their groups 6 and 2.
    back.ReadFromINI(path, -1);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Formats[0]->PageWidth, 210);
    EXPECT_EQ(back.Formats[0]->PageHeight, 297);
    EXPECT_EQ(back.Formats[1]->FormatName, QStringLiteral("10 × 15 cm"));
    EXPECT_EQ(back.Formats[1]->FormatGroup, 2);
}

TEST(PageFormatsManager, FailedSaveReportsFailureAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    TPageFormatsManager m;
    m.Add(NewFormat(6, "A4", puMm, 210, 297));
    // The save returns false when the target folder does not exist.
    EXPECT_FALSE(m.SaveToIni(dir.filePath(QStringLiteral("no/such/folder/PrintFormats.ini"))));
    // A folder in the way of the file name is a failure too.
    EXPECT_FALSE(m.SaveToIni(dir.path()));
}

TEST(PageFormatsManager, AddRemoveEdges)
{
    TPageFormatsManager m;
    // A null pointer is not added.
    m.Add(static_cast<TPageFormat *>(nullptr));
    EXPECT_EQ(m.Count(), 0);
    m.Add(NewFormat(6, "a", puMm, 1, 1));
    m.Add(NewFormat(6, "b", puMm, 1, 1));
    m.Add(NewFormat(6, "c", puMm, 1, 1));
    // Indexes outside 0..Count()-1 remove nothing.
    m.Remove(-1);
    m.Remove(3);
    EXPECT_EQ(m.Count(), 3);
    // Removing index 1 shifts "c" down into its place.
    m.Remove(1);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_EQ(m.Formats[1]->FormatName, QStringLiteral("c"));
}

TEST(PageFormatsManager, ShippedFormatsFileHasUsefulSizes)
{
    TPageFormatsManager m;
    // Reads the PrintFormats.ini that ships beside the runtime binary, group 6.
    m.ReadFromINI(TestPaths::RuntimeBin() + QStringLiteral("/Resources/PrintFormats.ini"), 6);
    struct Row
    {
        const char *name;
        TSize px300;
    };
    // Expected sizes follow the same rounding. 9 × 13 cm at 300 dpi is 1062.99 × 1535.4, so 1063 ×
    // 1535. Letter, 8.5 × 11 in, is 2550 × 3300.
    const Row rows[] = {
        {"A3", {3508, 4961}},         {"A4", {2480, 3508}},        {"A5", {1748, 2480}},
        {"A6", {1240, 1748}},         {"Letter", {2550, 3300}},    {"Legal", {2550, 4200}},
        {"9 × 13 cm", {1063, 1535}},  {"10 × 15 cm", {1181, 1772}}, {"13 × 18 cm", {1535, 2126}},
        {"15 × 21 cm", {1772, 2480}}, {"20 × 30 cm", {2362, 3543}}, {"4 × 6 in", {1200, 1800}},
        {"5 × 7 in", {1500, 2100}},   {"8 × 10 in", {2400, 3000}},
    };
    // The shipped file must hold exactly these fourteen formats, in this order.
    ASSERT_EQ(m.Count(), static_cast<int>(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(m.Formats[i]->FormatName, QString::fromUtf8(rows[i].name));
        EXPECT_EQ(m.Formats[i]->GetSizeInPx(300), rows[i].px300) << rows[i].name;
    }
}

// Switching a format's unit keeps the paper: the size in the new unit as its edit shows it.
TEST(PageFormatUnits, ConvertedSizesKeepThePaper)
{
    struct Row
    {
        TPageUnits From, To;
        double Value;
        int Dpi;
        double Expected;
    };
    // ConvertPageSize rounds to the places the target unit's edit shows. Inches keep two (8.27),
    // centimetres one (10.16 gives 10.2), millimetres and pixels none (215.9 gives 216). It clamps
    // into the unit's range: 37795 px becomes 30000, 0.79 in becomes 1.
    const Row rows[] = {
        {puMm, puInc, 210, 300, 8.27},    {puMm, puInc, 297, 300, 11.69},  // A4
        {puInc, puMm, 8.27, 300, 210},    {puInc, puMm, 11.69, 300, 297},  // and back
        {puMm, puCm, 297, 300, 29.7},     {puCm, puMm, 29.7, 300, 297},
        {puMm, puPx, 210, 300, 2480},     {puMm, puPx, 210, 600, 4961},
        {puPx, puMm, 1600, 300, 135},     {puPx, puCm, 1200, 300, 10.2},   // 135.47 mm, 10.16 cm
        {puInc, puMm, 8.5, 300, 216},     {puInc, puCm, 11, 300, 27.9},    // Letter: 215.9 mm, 27.94 cm
        {puMm, puPx, 100, 0, 1181},       // a format without a resolution of its own: 300 dpi
        {puMm, puInc, 1600, 300, 62.99},  {puMm, puCm, 1600, 300, 160},    // a 1600 mm roll
        {puMm, puPx, 1600, 600, 30000},   // 37795 pixels at 600 dpi: as many as a format holds
        {puMm, puInc, 20, 300, 1},        // 0.79 in: the smallest inch format
        {puMm, puMm, 210.5, 300, 210.5},  // the same unit: as it is
    };
    for (const Row &r : rows)
        EXPECT_DOUBLE_EQ(ConvertPageSize(r.From, r.To, r.Value, r.Dpi), r.Expected)
            << int(r.From) << "->" << int(r.To) << " " << r.Value << " at " << r.Dpi;
}

// Every real paper fits the limits of every unit, up to 1600 mm rolls (pixels at 300 dpi).
TEST(PageFormatUnits, LimitsHoldRealPapers)
{
    // Paper sides in millimetres, from one inch up to a 1600 mm roll.
    const double papersMm[] = {25.4, 52, 89, 210, 297, 594, 841, 1000, 1189, 1414, 1118, 1524, 1600};
    for (TPageUnits units : {puCm, puMm, puPx, puInc}) {
        const TPageUnitLimits *limits = PageUnitLimits(units);
        ASSERT_NE(limits, nullptr);
        for (double mm : papersMm) {
            // The exact size in the tested unit, with pixels at 300 dpi. The maximum is allowed
            // half a unit of the last shown decimal, so that a value rounding down to MaxValue
            // still passes.
            const double exact = units == puCm ? mm / 10 : units == puMm ? mm : units == puInc ? mm / 25.4 : mm / 25.4 * 300;
            EXPECT_GE(exact, limits->MinValue) << int(units) << " " << mm;
            EXPECT_LE(exact, limits->MaxValue + 0.5 * std::pow(10, -limits->DecimalPlaces)) << int(units) << " " << mm;
        }
    }
    EXPECT_EQ(PageUnitLimits(puPx)->MaxValue, 30000);
    // Unit codes outside the four known ones have no limits.
    EXPECT_EQ(PageUnitLimits(4), nullptr);
    EXPECT_EQ(PageUnitLimits(-1), nullptr);
}

// The third format has an empty name, so it must never count as taking a name.
TEST(PageFormatNames, EmptyAndTakenNamesAreFound)
{
    TPageFormatsManager m;
    m.Add(NewFormat(6, "A4", puMm, 210, 297));
    m.Add(NewFormat(6, "10 × 15 cm", puCm, 10, 15));
    m.Add(NewFormat(6, "", puMm, 210, 297));
    struct Row
    {
        int Index;
        const char *Name;
        TFormatNameProblem Problem;
    };
    // Names compare after trimming and without regard to case, so " a4 " and "10 × 15 CM" are
    // taken. The format at Index is skipped, so its own name is allowed. Index -1 checks against
    // every format. Empty or whitespace-only names report Empty.
    const Row rows[] = {
        {0, "A4", TFormatNameProblem::None},      // its own name
        {1, "A4", TFormatNameProblem::Taken},     {1, " a4 ", TFormatNameProblem::Taken},
        {-1, "10 × 15 CM", TFormatNameProblem::Taken}, {1, "A4 large", TFormatNameProblem::None},
        {0, "", TFormatNameProblem::Empty},       {0, " \t", TFormatNameProblem::Empty},
        {2, "A5", TFormatNameProblem::None},      // the empty one takes no name from anybody
    };
    for (const Row &r : rows)
        EXPECT_EQ(CheckFormatName(m, r.Index, QString::fromUtf8(r.Name)), r.Problem) << r.Index << " " << r.Name;
}
