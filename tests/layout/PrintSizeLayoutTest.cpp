#include "layout/DrawPagesJob.h"
#include "layout/PrintSizes.h"
#include "layout/SheetLayout.h"
#include "layout/SheetRenderer.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <QTransform>

#include <ostream>
#include <vector>

namespace {

const TPageFormat A4 = TestPageFormat(puMm, 210, 297);         // 2480 × 3508 at 300 dpi
const TPageFormat Card10x15 = TestPageFormat(puMm, 100, 150);  // 1181 × 1772
const TPageFormat Letter = TestPageFormat(puInc, 8.5, 11);     // 2550 × 3300

TLayoutSettings PrintSize(const TPageFormat &format, TOrientation orientation, double margins, double spacing,
                          TPrintSize size, bool turn = true, int copies = 8, int pw = 3000, int ph = 2000)
{
    TLayoutSettings s;
    s.Format = format;
    s.Dpi = 300;
    s.Orientation = orientation;
    s.MarginLeft = s.MarginTop = s.MarginRight = s.MarginBottom = {margins, 0};
    s.Spacing = spacing;
    s.PictureWidth = pw;
    s.PictureHeight = ph;
    s.Placement = TPlacement::PrintSize;
    s.CopySize = size;
    s.TurnCopies = turn;
    s.Copies = copies;
    s.Mode = dpSave;
    return s;
}

struct TCellRow
{
    TRect Rect;
    bool PictureTurned;
};

struct TPlanCase
{
    const char *Name;
    TLayoutSettings Settings;
    std::vector<TCellRow> Cells; // reading order, sheet pixels
};

std::ostream &operator<<(std::ostream &os, const TPlanCase &c)
{
    return os << c.Name;
}

class PrintSizeCells : public ::testing::TestWithParam<TPlanCase>
{
};

// Worked out by hand at 300 dpi: 5 mm = 59 px, 10 cm = 1181, 15 cm = 1772, 35 mm = 413,
// 45 mm = 531, 20 cm = 2362, 25 cm = 2953, 4 in = 1200, 6 in = 1800. The block of cells is centred
// in the printable area, halves truncated. The picture is 3000 × 2000 (landscape) unless said.
const TPlanCase PlanCases[] = {
    // Area 2362 × 3390: upright 2 × 1 = 2, turned 1 × 2 = 2; upright 2 × 1 plus a turned cell in the
    // 1618 rows below = 3. Block 2362 × 2953: offset (59, 59 + 437 / 2).
    {"TenByFifteenOnA4Margins5NoSpacingGivesThree",
     PrintSize(A4, TOrientation::Portrait, 5, 0, {10, 15, puCm}),
     {{{59, 277, 1240, 2049}, true}, {{1240, 277, 2421, 2049}, true}, {{59, 2049, 1831, 3230}, false}}},
    // Never turned: the upright grid 2 × 1 only, centred: 59 + (3390 - 1772) / 2 = 868.
    {"TenByFifteenNeverTurnedGivesTheUprightGrid",
     PrintSize(A4, TOrientation::Portrait, 5, 0, {10, 15, puCm}, false),
     {{{59, 868, 1240, 2640}, false}, {{1240, 868, 2421, 2640}, false}}},
    // Landscape area 3390 × 2362: upright 2 × 1 = 2, turned 1 × 2 = 2; one upright cell and a strip of
    // two turned cells on its right (2209 wide) = 3, in reading order. Block 2953 × 2362.
    {"TenByFifteenOnLandscapeA4StripOnTheRight",
     PrintSize(A4, TOrientation::Landscape, 5, 0, {10, 15, puCm}),
     {{{277, 59, 1458, 1831}, true}, {{1458, 59, 3230, 1240}, false}, {{1458, 1240, 3230, 2421}, false}}},
    // 35 × 45 mm ID photos on a 10 × 15 cm card, no margins or spacing: upright 2 × 3 = 6, turned
    // 531 × 413 in 2 × 4 = 8; no mixed arrangement beats 8, so the plain turned grid. Block 1062 ×
    // 1652: offset (119 / 2, 120 / 2). A portrait picture is turned in the landscape cells.
    {"EightIdPhotosOnTenByFifteen",
     PrintSize(Card10x15, TOrientation::Portrait, 0, 0, {35, 45, puMm}, true, 8, 1000, 1500),
     {{{59, 60, 590, 473}, true},    {{590, 60, 1121, 473}, true},    {{59, 473, 590, 886}, true},
      {{590, 473, 1121, 886}, true}, {{59, 886, 590, 1299}, true},    {{590, 886, 1121, 1299}, true},
      {{59, 1299, 590, 1712}, true}, {{590, 1299, 1121, 1712}, true}}},
    // 4 × 6 in on Letter with 5 mm spacing: upright 2 × 1 (2609 / 1259, 3359 / 1859), turned 1 × 2;
    // below the upright pair 1441 rows are left: one turned cell. Block 2459 × 3059.
    {"FourBySixOnLetterWithSpacing",
     PrintSize(Letter, TOrientation::Portrait, 0, 5, {4, 6, puInc}),
     {{{45, 120, 1245, 1920}, true}, {{1304, 120, 2504, 1920}, true}, {{45, 1979, 1845, 3179}, false}}},
    // One 20 × 25 cm on A4: centred, (2480 - 2362) / 2 = 59, (3508 - 2953) / 2 = 277.
    {"OneTwentyByTwentyFiveOnA4",
     PrintSize(A4, TOrientation::Portrait, 0, 0, {20, 25, puCm}, true, 1, 2000, 2000),
     {{{59, 277, 2421, 3230}, false}}},
    // Preview on a 1920-pixel screen: the paper's cells scaled by 1920 / 2480 and rounded, so the
    // arrangement is the paper's (first case).
    {"PreviewScalesThePaperCells",
     [] {
         TLayoutSettings s = PrintSize(A4, TOrientation::Portrait, 5, 0, {10, 15, puCm});
         s.Mode = dpPreview;
         s.ScreenWidth = 1920;
         return s;
     }(),
     {{{46, 214, 960, 1586}, true}, {{960, 214, 1874, 1586}, true}, {{46, 1586, 1418, 2501}, false}}},
};

TEST_P(PrintSizeCells, YieldAndRectangles)
{
    const TPlanCase &c = GetParam();
    const TSheetGeometry g = ComputeSheetGeometry(c.Settings);
    ASSERT_TRUE(g.Drawable) << g.Problem.toStdString();
    ASSERT_EQ(g.Cells.size(), c.Cells.size());
    EXPECT_EQ(g.CopiesPerSheet(), int(c.Cells.size()));
    for (size_t i = 0; i < c.Cells.size(); ++i) {
        const TRect &r = g.Cells[i].Rect;
        const TRect &e = c.Cells[i].Rect;
        EXPECT_EQ(r, e) << "cell " << i << ": " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
        EXPECT_EQ(g.Cells[i].Turned, c.Cells[i].PictureTurned) << "cell " << i;
        EXPECT_EQ(g.Cell(int(i), 0), e);
    }
    EXPECT_EQ(g.First, c.Cells.front().Rect);
    const int perSheet = int(c.Cells.size());
    EXPECT_EQ(g.SheetCount, (c.Settings.Copies + perSheet - 1) / perSheet);
}

INSTANTIATE_TEST_SUITE_P(Table, PrintSizeCells, ::testing::ValuesIn(PlanCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(PrintSizeCells, CellSizeIsTheRoundedPrintSize)
{
    // 10 × 15 cm at 300 dpi is 1181.1 × 1771.65 pixels.
    const TSheetGeometry g = ComputeSheetGeometry(PrintSize(A4, TOrientation::Portrait, 0, 0, {10, 15, puCm}, false));
    ASSERT_TRUE(g.Drawable);
    EXPECT_EQ(g.Cells.front().Rect.Width(), 1181);
    EXPECT_EQ(g.Cells.front().Rect.Height(), 1772);
}

TEST(PrintSizeCells, RefusedSizesSayWhy)
{
    const struct
    {
        const char *Name;
        TLayoutSettings Settings;
        TLayoutProblem Problem;
    } cases[] = {
        {"larger than the paper", PrintSize(A4, TOrientation::Portrait, 0, 0, {30, 40, puCm}), TLayoutProblem::PrintSizeTooLarge},
        // 30 × 20 cm: 3543 × 2362 fits neither way into 2480 × 3508 (nor 3508 × 2480).
        {"one side too long either way", PrintSize(A4, TOrientation::Landscape, 0, 0, {20, 30, puCm}), TLayoutProblem::PrintSizeTooLarge},
        // Fits only turned, and turning is off.
        {"fits only turned", PrintSize(A4, TOrientation::Portrait, 0, 0, {25, 20, puCm}, false), TLayoutProblem::PrintSizeTooLarge},
        {"zero", PrintSize(A4, TOrientation::Portrait, 0, 0, {0, 15, puCm}), TLayoutProblem::NoPrintSize},
        {"negative", PrintSize(A4, TOrientation::Portrait, 0, 0, {10, -15, puCm}), TLayoutProblem::NoPrintSize},
    };
    for (const auto &c : cases) {
        const TSheetGeometry g = ComputeSheetGeometry(c.Settings);
        EXPECT_FALSE(g.Drawable) << c.Name;
        EXPECT_EQ(g.ProblemKind, c.Problem) << c.Name;
        EXPECT_FALSE(g.Problem.isEmpty()) << c.Name;
        EXPECT_TRUE(g.Cells.empty()) << c.Name;
    }
    const TSheetGeometry big = ComputeSheetGeometry(cases[0].Settings);
    EXPECT_EQ(big.Problem.toStdString(), "The print size 30 × 40 cm is larger than the printable area (210 × 297 mm).");
}

TEST(PrintSizeCells, YieldNeverBelowThePlainGrids)
{
    // Every standard size on A4 and Letter, both orientations, a few margins and spacings: the
    // yield is at least that of the better plain grid, counted here cell by cell.
    for (const TPageFormat &paper : {A4, Letter})
        for (const TPrintSize &size : StandardPrintSizes())
            for (double margins : {0.0, 5.0, 12.0})
                for (double spacing : {0.0, 3.0}) {
                    TLayoutSettings s = PrintSize(paper, TOrientation::Portrait, margins, spacing, size);
                    const TSheetGeometry g = ComputeSheetGeometry(s);
                    const int aw = g.SheetWidth - g.MarginLeft - g.MarginRight;
                    const int ah = g.SheetHeight - g.MarginTop - g.MarginBottom;
                    const int mm = size.Unit == puMm ? 1 : size.Unit == puCm ? 10 : 0;
                    const double inch = mm ? 25.4 / mm : 1;
                    const int cw = RoundHalfEven(size.Width / inch * 300), ch = RoundHalfEven(size.Height / inch * 300);
                    const auto fit = [&](int len, int cell) { return len < cell ? 0 : (len + g.Spacing) / (cell + g.Spacing); };
                    const int plain = std::max(fit(aw, cw) * fit(ah, ch), fit(aw, ch) * fit(ah, cw));
                    const int got = g.Drawable ? int(g.Cells.size()) : 0;
                    EXPECT_GE(got, plain) << PrintSizeKey(size).toStdString() << " margins " << margins;
                    // No cell leaves the printable area or overlaps another.
                    for (size_t i = 0; i < g.Cells.size(); ++i) {
                        const TRect &a = g.Cells[i].Rect;
                        EXPECT_TRUE(a.Left >= g.MarginLeft && a.Top >= g.MarginTop && a.Right <= g.MarginLeft + aw
                                    && a.Bottom <= g.MarginTop + ah);
                        for (size_t j = i + 1; j < g.Cells.size(); ++j) {
                            const TRect &b = g.Cells[j].Rect;
                            EXPECT_FALSE(a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom)
                                << PrintSizeKey(size).toStdString() << " cells " << i << " and " << j << " overlap";
                        }
                    }
                }
}

TEST(PrintSizes, ParsedAndRefused)
{
    const struct
    {
        const char *Text;
        bool Ok;
        TPrintSize Size;
    } cases[] = {
        {"10x15cm", true, {10, 15, puCm}},  {"4x6in", true, {4, 6, puInc}},       {"35x45mm", true, {35, 45, puMm}},
        {"3.5 × 5 in", true, {3.5, 5, puInc}}, {"15X10CM", true, {15, 10, puCm}}, {"0x15cm", false, {}},
        {"-10x15cm", false, {}},            {"10x15", false, {}},                {"10x15ft", false, {}},
        {"axbcm", false, {}},               {"5x5mm", false, {}},                {"200x10cm", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        TPrintSize size;
        QString error;
        EXPECT_EQ(ParsePrintSize(QString::fromUtf8(c.Text), &size, &error), c.Ok) << c.Text;
        if (c.Ok)
            EXPECT_EQ(size, c.Size) << c.Text;
        else
            EXPECT_FALSE(error.isEmpty()) << c.Text;
    }
    for (const TPrintSize &size : StandardPrintSizes()) {
        TPrintSize back;
        EXPECT_TRUE(ParsePrintSize(PrintSizeKey(size), &back)) << PrintSizeKey(size).toStdString();
        EXPECT_EQ(back, size);
    }
    EXPECT_EQ(StandardPrintSizes().size(), 18u);
}

TEST(PrintSizeCells, CopyResolutionIsThePicturePixelsOverTheCellInches)
{
    // A 4000 × 2000 picture turned into a 10 × 15 cm cell: 2000 px across 3.937 in and 4000 px
    // down 5.906 in. Crop covers the cell (the narrower 508 ppi), whole fits it (677.3 ppi).
    TLayoutSettings s = PrintSize(A4, TOrientation::Portrait, 0, 0, {10, 15, puCm}, true, 1, 4000, 2000);
    EXPECT_NEAR(CopyResolution(s), 508.0, 0.01);
    s.CopyFit = TCopyFit::Whole;
    EXPECT_NEAR(CopyResolution(s), 4000 * 2.54 / 15, 0.01);
}

TEST(PrintSizeCells, MarksFollowTheMixedBlock)
{
    // The landscape A4 case: one upright cell, two turned cells on its right.
    TLayoutSettings s = PrintSize(A4, TOrientation::Landscape, 5, 0, {10, 15, puCm}, true, 3);
    const TSheetGeometry g = ComputeSheetGeometry(s);
    ASSERT_EQ(g.Cells.size(), 3u);
    EXPECT_EQ(g.Cells[0].Outer, osLeft | osTop | osBottom);
    EXPECT_EQ(g.Cells[1].Outer, osTop | osRight);
    EXPECT_EQ(g.Cells[2].Outer, osRight | osBottom);
    // Cut lines run across the 3508 × 2480 sheet, except where they would cut through a copy:
    // the line under the upright cell (y = 1831) stops at the strip (x = 1458), the line between
    // the two strip cells (y = 1240) starts there.
    EXPECT_EQ(g.Cells[0].Cut.BottomFrom, 0);
    EXPECT_EQ(g.Cells[0].Cut.BottomTo, 1458);
    EXPECT_EQ(g.Cells[1].Cut.BottomFrom, 1458);
    EXPECT_EQ(g.Cells[1].Cut.BottomTo, 3508);
    EXPECT_EQ(g.Cells[0].Cut.RightFrom, 0);
    EXPECT_EQ(g.Cells[0].Cut.RightTo, 2480);
}

// Keeps whole sheets.
class TSheets : public TPreviewSink
{
public:
    TSheets() : TPreviewSink(Pages) {}
    TBitmaps Pages;
};

constexpr uint32_t Red = 0xFFFF0000u, Green = 0xFF00FF00u, Blue = 0xFF0000FFu;

// At 254 dpi a millimetre is ten pixels: a 30 × 20 mm sheet is 300 × 200 pixels.
TLayoutSettings PixelSheet(TPrintSize size, int copies, int pw, int ph)
{
    TLayoutSettings s = PrintSize(TestPageFormat(puMm, 30, 20), TOrientation::Portrait, 0, 0, size, true, copies, pw, ph);
    s.Dpi = 254;
    return s;
}

TEST(PrintSizeRendering, CropFollowsTheCropCentre)
{
    // A 300 × 100 picture in thirds red, green, blue, in square 10 × 10 mm (100 px) cells: the crop
    // is a third of the picture wide, the middle one unless moved.
    TBitmap32 picture(300, 100, Red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 300; ++x)
            picture.SetPixel(x, y, x < 200 ? Green : Blue);
    picture.DrawMode = dmBlend;
    const struct
    {
        double X;
        uint32_t Shown;
    } cases[] = {{0.5, Green}, {1.0, Blue}, {0.0, Red}, {0.84, Blue}};
    for (const auto &c : cases) {
        TLayoutSettings s = PixelSheet({10, 10, puMm}, 1, 300, 100);
        s.CropX = c.X;
        TSheets sheets;
        TPictureSource source;
        source.Full = &picture;
        ASSERT_TRUE(RunDrawPages(s, source, sheets).Ok);
        ASSERT_EQ(sheets.Pages.size(), 1u);
        const TBitmap32 &sheet = sheets.Pages[0];
        // The sheet holds 3 × 2 cells of 100 × 100; the one copy is in the first.
        EXPECT_EQ(sheet.Pixel(0, 0), c.Shown) << c.X;
        EXPECT_EQ(sheet.Pixel(99, 99), c.Shown) << c.X;
        EXPECT_EQ(sheet.Pixel(50, 50), c.Shown) << c.X;
        EXPECT_EQ(sheet.Pixel(100, 50), SheetWhite) << c.X;
        EXPECT_EQ(sheet.Pixel(50, 100), SheetWhite) << c.X;
    }
}

TEST(PrintSizeRendering, LandscapePictureTurnedIntoUprightCells)
{
    // A 200 × 100 picture, top half red, bottom half blue, into 10 × 20 mm upright cells on a
    // 30 × 20 mm sheet: three upright cells (100 × 200 px) side by side beat one turned cell.
    // Turned clockwise, its top goes right: each cell's left half blue, right half red.
    TBitmap32 picture(200, 100, Red);
    for (int y = 50; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            picture.SetPixel(x, y, Blue);
    picture.DrawMode = dmBlend;
    for (bool turn : {true, false}) {
        TLayoutSettings s = PixelSheet({10, 20, puMm}, 3, 200, 100);
        s.TurnCopies = turn;
        s.CopyFit = TCopyFit::Whole;
        TSheets sheets;
        TPictureSource source;
        source.Full = &picture;
        ASSERT_TRUE(RunDrawPages(s, source, sheets).Ok);
        ASSERT_EQ(sheets.Pages.size(), 1u);
        const TBitmap32 &sheet = sheets.Pages[0];
        for (int cell = 0; cell < 3; ++cell) {
            const int x0 = cell * 100;
            if (turn) {
                // Turned, the 100 × 200 picture fills the cell exactly.
                EXPECT_EQ(sheet.Pixel(x0 + 10, 100), Blue) << cell;
                EXPECT_EQ(sheet.Pixel(x0 + 90, 100), Red) << cell;
                EXPECT_EQ(sheet.Pixel(x0 + 90, 5), Red) << cell;
            } else {
                // Upright, whole: 100 × 50 in the middle of the cell (rows 75 to 124), paper around.
                EXPECT_EQ(sheet.Pixel(x0 + 50, 80), Red) << cell;
                EXPECT_EQ(sheet.Pixel(x0 + 50, 120), Blue) << cell;
                EXPECT_EQ(sheet.Pixel(x0 + 50, 20), SheetWhite) << cell;
                EXPECT_EQ(sheet.Pixel(x0 + 50, 180), SheetWhite) << cell;
            }
        }
    }
}

// A cell that turns the picture shows exactly the pixels of the picture turned by Qt and drawn
// into it: sampled through the turn when the cell is the only one on its sheet, and from a copy
// resampled upright and then turned when the sheet repeats it.
TEST(PrintSizeRendering, TurnedCellsShowThePictureTurned)
{
    const auto qtTurned = [](const TBitmap32 &b) {
        TBitmap32 t(b.Image().transformed(QTransform().rotate(90)));
        t.Resampler = b.Resampler;
        t.DrawMode = b.DrawMode;
        return t;
    };
    const auto run = [](const TLayoutSettings &s, const TBitmap32 &picture) {
        TSheets sheets;
        TPictureSource source;
        source.Full = &picture;
        EXPECT_TRUE(RunDrawPages(s, source, sheets).Ok);
        return sheets.Pages.empty() ? TBitmap32() : sheets.Pages[0];
    };
    const auto expectSame = [](const TBitmap32 &got, const TBitmap32 &expected) {
        ASSERT_EQ(got.Width(), expected.Width());
        ASSERT_EQ(got.Height(), expected.Height());
        for (int y = 0; y < got.Height(); ++y)
            for (int x = 0; x < got.Width(); ++x)
                ASSERT_EQ(got.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
    };
    {
        // A 100 × 200 picture, one 25 × 15 mm cell on the 300 × 200 sheet (the size fits only
        // laid landscape): the cell (25, 25, 275, 175); the picture turned is 200 × 100, cropped
        // to 250 × 150's proportions, 166 wide from 100 - 83 = 17.
        TBitmap32 picture = NoiseSheet(100, 200, 5);
        const TLayoutSettings s = PixelSheet({15, 25, puMm}, 1, 100, 200);
        const TSheetGeometry g = ComputeSheetGeometry(s);
        ASSERT_EQ(g.Cells.size(), 1u);
        ASSERT_TRUE(g.Cells[0].Turned);
        TBitmap32 linear = picture;
        linear.Resampler = TResampler::Linear;
        linear.DrawMode = dmBlend;
        TBitmap32 expected(300, 200, SheetWhite);
        expected.Draw({25, 25, 275, 175}, {17, 0, 183, 100}, qtTurned(linear));
        expectSame(run(s, picture), expected);
    }
    {
        // A 300 × 150 picture in three upright 10 × 20 mm cells (100 × 200 px side by side): the
        // copy is the picture reduced to 200 × 100, then turned, in each cell.
        TBitmap32 picture = NoiseSheet(300, 150, 9);
        const TLayoutSettings s = PixelSheet({10, 20, puMm}, 3, 300, 150);
        TBitmap32 linear = picture;
        linear.Resampler = TResampler::Linear;
        TBitmap32 upright(200, 100, 0);
        upright.Draw(upright.BoundsRect(), linear.BoundsRect(), linear);
        const TBitmap32 copy = qtTurned(upright);
        TBitmap32 expected(300, 200, SheetWhite);
        for (int cell = 0; cell < 3; ++cell)
            expected.Draw({cell * 100, 0, cell * 100 + 100, 200}, copy.BoundsRect(), copy);
        expectSame(run(s, picture), expected);
    }
}

TEST(PrintSizeRendering, CutLinesRunAcrossTheSheetAndBandsMatch)
{
    // Three 10 × 18 mm cells side by side on the 300 × 200 sheet, with cut lines: the lines above
    // and below run across the sheet, and the line left of each later cell (drawn after the
    // copy before it) from top to bottom.
    TBitmap32 picture(100, 200, Green);
    picture.DrawMode = dmBlend;
    TLayoutSettings s = PixelSheet({10, 18, puMm}, 3, 100, 200);
    s.MarkerStyle = TMarkerStyle::Lines;
    const TSheetGeometry g = ComputeSheetGeometry(s);
    ASSERT_EQ(g.Cells.size(), 3u);
    // 100 × 180 cells at rows 10 to 189: the lines above (y = 9) and below (y = 190) run across.
    EXPECT_EQ(g.Cells[0].Rect, (TRect{0, 10, 100, 190}));
    TBitmap32 whole = NewSheetBand(g.SheetWidth, g.SheetHeight);
    const TCopySource source{&picture, nullptr, nullptr};
    DrawSheetBand(whole, 0, g, 3, source);
    for (int x = 0; x < 300; ++x) {
        EXPECT_EQ(whole.Pixel(x, 9), MarkerBlack) << x;
        EXPECT_EQ(whole.Pixel(x, 190), MarkerBlack) << x;
    }
    for (int y = 0; y < 200; ++y)
        EXPECT_EQ(whole.Pixel(199, y) == MarkerBlack || whole.Pixel(200, y) == MarkerBlack, true) << y;
    // In bands of 7 rows the same pixels.
    for (int top = 0; top < g.SheetHeight; top += 7) {
        TBitmap32 band = NewSheetBand(g.SheetWidth, std::min(7, g.SheetHeight - top));
        DrawSheetBand(band, top, g, 3, source);
        for (int y = 0; y < band.Height(); ++y)
            for (int x = 0; x < g.SheetWidth; ++x)
                ASSERT_EQ(band.Pixel(x, y), whole.Pixel(x, top + y)) << x << "," << top + y;
    }
}

} // namespace
