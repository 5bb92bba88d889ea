#include "layout/SheetLayout.h"
#include "layout/SheetRenderer.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <QImage>
#include <ostream>

namespace {

const TPageFormat A4 = TestPageFormat(puMm, 210, 297);

TLayoutSettings Settings(const TPageFormat &format, int dpi, int orientation, double margins, double spacing,
                         int pw, int ph, int placement, int copies, TDrawPagesMode mode = dpSave)
{
    TLayoutSettings s;
    s.Format = format;
    s.Dpi = dpi;
    s.Orientation = static_cast<TOrientation>(orientation); // the dialog's list numbers
    s.MarginLeft = s.MarginTop = s.MarginRight = s.MarginBottom = {margins, 0};
    s.Spacing = spacing;
    s.PictureWidth = pw;
    s.PictureHeight = ph;
    s.Placement = static_cast<TPlacement>(placement);
    s.Copies = copies;
    s.Mode = mode;
    s.ScreenWidth = 1920;
    return s;
}

// Print mode with the printer's unprintable margins (inches) and the margin fields at their
// minimums, so the user's margins come out as 0.
TLayoutSettings PrintSettings(int orientation, TPrinterMargins pm, int pw, int ph, int copies)
{
    TLayoutSettings s = Settings(A4, 300, orientation, 0, 5, pw, ph, 0, copies, dpPrint);
    s.PrinterMargins = pm;
    s.MarginLeft = {pm.Left * 25.4, pm.Left * 25.4};
    s.MarginRight = {pm.Right * 25.4, pm.Right * 25.4};
    s.MarginTop = {pm.Top * 25.4, pm.Top * 25.4};
    s.MarginBottom = {pm.Bottom * 25.4, pm.Bottom * 25.4};
    return s;
}

struct TExpected
{
    int W, H, margin, S, fx, fy;
    TRect F;
    int C, Q;
    bool warning;
    int sheets;
};

struct TRow
{
    const char *name;
    TLayoutSettings settings;
    TExpected e;
};

std::ostream &operator<<(std::ostream &os, const TRow &r)
{
    return os << r.name;
}

class WorkedExamples : public ::testing::TestWithParam<TRow>
{
};

TEST_P(WorkedExamples, GeometryMatches)
{
    const TRow &row = GetParam();
    const TSheetGeometry g = ComputeSheetGeometry(row.settings);
    const TExpected &e = row.e;
    ASSERT_TRUE(g.HasFormat);
    ASSERT_TRUE(g.Drawable) << g.Problem.toStdString();
    EXPECT_EQ(g.SheetWidth, e.W);
    EXPECT_EQ(g.SheetHeight, e.H);
    EXPECT_EQ(g.MarginLeft, e.margin);
    EXPECT_EQ(g.MarginTop, e.margin);
    EXPECT_EQ(g.MarginRight, e.margin);
    EXPECT_EQ(g.MarginBottom, e.margin);
    EXPECT_EQ(g.Spacing, e.S);
    EXPECT_EQ(g.FitX, e.fx);
    EXPECT_EQ(g.FitY, e.fy);
    EXPECT_EQ(g.First, e.F) << g.First.Left << "," << g.First.Top << "," << g.First.Right << "," << g.First.Bottom;
    EXPECT_EQ(g.Columns, e.C);
    EXPECT_EQ(g.Rows, e.Q);
    EXPECT_EQ(g.Warning, e.warning);
    EXPECT_EQ(g.SheetCount, e.sheets);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, WorkedExamples,
    ::testing::Values(
        TRow{"a4_300_grid", Settings(A4, 300, 1, 0, 5, 1200, 1800, 0, 5),
             {2480, 3508, 0, 59, 2, 1, {0, 0, 1200, 1800}, 2, 1, false, 3}},
        TRow{"a4_300_grid_preview_1920", Settings(A4, 300, 1, 0, 5, 1200, 1800, 0, 5, dpPreview),
             {1920, 2716, 0, 46, 2, 1, {0, 0, 929, 1394}, 2, 1, false, 3}},
        TRow{"a4_margins10_reduced", Settings(A4, 300, 1, 10, 5, 4000, 3000, 0, 3),
             {2480, 3508, 118, 59, 0, 1, {118, 118, 2362, 1801}, 1, 1, true, 3}},
        TRow{"a4_margins10_fit", Settings(A4, 300, 1, 10, 5, 4000, 3000, 2, 3),
             {2480, 3508, 118, 59, 0, 1, {118, 912, 2362, 2596}, 1, 1, true, 3}},
        TRow{"a4_centre", Settings(A4, 300, 1, 0, 5, 1200, 1800, 4, 1),
             {2480, 3508, 0, 59, 2, 1, {640, 854, 1840, 2654}, 1, 1, false, 1}},
        TRow{"10x15_spacing0", Settings(TestPageFormat(puCm, 10, 15), 300, 1, 0, 0, 600, 400, 0, 4),
             {1181, 1772, 0, 0, 1, 4, {0, 0, 600, 400}, 1, 4, false, 1}},
        TRow{"a4_600", Settings(A4, 600, 1, 0, 5, 1200, 1800, 0, 8),
             {4961, 7016, 0, 118, 4, 3, {0, 0, 1200, 1800}, 3, 3, false, 1}},
        TRow{"a4_200_landscape_warning", Settings(A4, 200, 0, 0, 5, 1200, 1800, 0, 8),
             {2339, 1654, 0, 39, 1, 0, {0, 0, 1103, 1654}, 2, 1, true, 4}},
        // Printable area of A4 less 0.25 inch on every side: 197.3 × 284.3 mm.
        TRow{"print_printer_margins", PrintSettings(1, {0.25f, 0.25f, 0.25f, 0.25f}, 1000, 1500, 5),
             {2330, 3358, 0, 59, 2, 2, {0, 0, 1000, 1500}, 2, 2, false, 2}},
        // The printer's strips come for the landscape page as it lies: its left and right strips
        // narrow the page's width (the format's 297 mm), its top and bottom ones the height
        // (210 mm): 297 mm − 2 × 0.25 inch by 210 mm − 2 × 0.5 inch.
        TRow{"print_landscape_unequal_strips", PrintSettings(0, {0.25f, 0.5f, 0.25f, 0.5f}, 1000, 1500, 5),
             {3358, 2180, 0, 59, 3, 1, {0, 0, 1000, 1500}, 3, 1, false, 2}},
        // The test server's queue with unequal strips, landscape (0.5, 0.25, 1, 0.75 inch): the
        // printable area of the printed page is 10.19 × 7.27 inches.
        TRow{"print_landscape_offset_queue", PrintSettings(0, {0.5f, 0.25f, 1.0f, 0.75f}, 1000, 1500, 5),
             {3058, 2180, 0, 59, 3, 1, {0, 0, 1000, 1500}, 2, 1, false, 3}}),
    [](const ::testing::TestParamInfo<TRow> &info) { return std::string(info.param.name); });

TEST(SheetLayout, PreviewMarkerLengthScalesWithTheSheet)
{
    EXPECT_EQ(ComputeSheetGeometry(Settings(A4, 300, 1, 0, 5, 1200, 1800, 0, 5)).MarkerLength, 59);
    EXPECT_EQ(ComputeSheetGeometry(Settings(A4, 200, 1, 0, 5, 1200, 1800, 0, 5)).MarkerLength, 39);
    EXPECT_EQ(ComputeSheetGeometry(Settings(A4, 600, 1, 0, 5, 1200, 1800, 0, 5)).MarkerLength, 118);
    const TSheetGeometry preview = ComputeSheetGeometry(Settings(A4, 300, 1, 0, 5, 1200, 1800, 0, 5, dpPreview));
    EXPECT_EQ(preview.MarkerLength, 46);
    EXPECT_EQ(preview.PaperWidth, 2480);
    EXPECT_EQ(preview.PaperHeight, 3508);
}

TEST(SheetLayout, PrintMarginsAreTheFieldsLessTheirMinimums)
{
    TLayoutSettings s = PrintSettings(1, {0.25f, 0.25f, 0.25f, 0.25f}, 1000, 1500, 1);
    s.MarginLeft.Value = s.MarginLeft.Minimum + 10; // 10 mm beyond the printable edge
    const TSheetGeometry g = ComputeSheetGeometry(s);
    EXPECT_EQ(g.MarginLeft, 118);
    EXPECT_EQ(g.MarginTop, 0);
    EXPECT_EQ(g.First.Left, 118);
    // Save mode ignores the minimums: the fields are measured from the paper's edge.
    s.Mode = dpSave;
    const TSheetGeometry save = ComputeSheetGeometry(s);
    EXPECT_EQ(save.SheetWidth, 2480);
    EXPECT_EQ(save.MarginTop, 75); // 6.35 mm at 300 dpi
}

// A picture in a printable area 1000 pixels wide (a format kept in pixels, margins 0), its
// height never limiting.
struct TWidthCase
{
    int pictureWidth;
    int copyWidth;
    bool warning;
};

TEST(SheetLayout, ReductionAndWarningThreshold)
{
    const TWidthCase cases[] = {
        {1000, 1000, false}, // exact fit counts as fitting
        {999, 999, false},
        {1070, 1000, false}, // 1.07 is not more than 1.07
        {1071, 1000, true},
        {2000, 1000, true},
    };
    for (const TWidthCase &c : cases) {
        SCOPED_TRACE(c.pictureWidth);
        const TSheetGeometry g = ComputeSheetGeometry(Settings(TestPageFormat(puPx, 1000, 5000), 300, 1, 0, 0, c.pictureWidth, 100, 0, 1));
        ASSERT_TRUE(g.Drawable);
        EXPECT_EQ(g.First.Left, 0);
        EXPECT_EQ(g.First.Width(), c.copyWidth);
        EXPECT_EQ(g.Warning, c.warning);
    }
}

TEST(SheetLayout, PlacementsFitAndCentreWarnOnlyWhenReduced)
{
    // A small picture: placement 2 enlarges it to the area, placement 4 leaves it in the middle.
    const TPageFormat square = TestPageFormat(puPx, 1000, 1000);
    const TSheetGeometry fit = ComputeSheetGeometry(Settings(square, 300, 1, 0, 0, 200, 100, 2, 1));
    EXPECT_EQ(fit.First, (TRect{0, 250, 1000, 750}));
    EXPECT_FALSE(fit.Warning);
    const TSheetGeometry centre = ComputeSheetGeometry(Settings(square, 300, 1, 0, 0, 200, 100, 4, 1));
    EXPECT_EQ(centre.First, (TRect{400, 450, 600, 550}));
    EXPECT_FALSE(centre.Warning);
    // Too large: both reduce it and warn.
    const TSheetGeometry bigFit = ComputeSheetGeometry(Settings(square, 300, 1, 0, 0, 4000, 2000, 2, 1));
    EXPECT_EQ(bigFit.First, (TRect{0, 250, 1000, 750}));
    EXPECT_TRUE(bigFit.Warning);
    const TSheetGeometry bigCentre = ComputeSheetGeometry(Settings(square, 300, 1, 0, 0, 4000, 2000, 4, 1));
    EXPECT_EQ(bigCentre.First, (TRect{0, 250, 1000, 750}));
    EXPECT_TRUE(bigCentre.Warning);
    // Fill and stretch cover the printable area, one copy per sheet.
    for (int p : {1, 3}) {
        const TSheetGeometry g = ComputeSheetGeometry(Settings(square, 254, 1, 10, 0, 200, 100, p, 3));
        EXPECT_EQ(g.First, (TRect{100, 100, 900, 900}));
        EXPECT_EQ(g.Columns * g.Rows, 1);
        EXPECT_EQ(g.SheetCount, 3);
    }
}

TEST(SheetLayout, SevenCopiesOnTwoByTwoNeedTwoSheets)
{
    const TSheetGeometry g = ComputeSheetGeometry(Settings(TestPageFormat(puPx, 200, 200), 300, 1, 0, 0, 100, 100, 0, 7));
    EXPECT_EQ(g.Columns, 2);
    EXPECT_EQ(g.Rows, 2);
    EXPECT_EQ(g.SheetCount, 2);
    EXPECT_EQ(g.Cell(1, 1), (TRect{100, 100, 200, 200}));
}

TEST(FitBounds, KeepsProportionsAndCentres)
{
    // Odd leftover: the copy keeps the extra pixel.
    EXPECT_EQ(FitBounds({118, 118, 2362, 3390}, 2244, 1683), (TRect{118, 912, 2362, 2596}));
    EXPECT_EQ(FitBounds({0, 0, 1000, 400}, 100, 100), (TRect{300, 0, 700, 400}));
    EXPECT_EQ(FitBounds({10, 20, 110, 220}, 0, 5), (TRect{10, 20, 110, 220}));
    // A box without room returns itself instead of dividing by zero.
    EXPECT_EQ(FitBounds({5, 5, 105, 5}, 100, 50), (TRect{5, 5, 105, 5}));
}

TEST(CenterImage, SizeInBoundsAllowsNegativeOffsets)
{
    EXPECT_EQ(CenterImage(TRect{0, 0, 2480, 3508}, 1200, 1800), (TRect{640, 854, 1840, 2654}));
    EXPECT_EQ(CenterImage(TRect{10, 10, 110, 110}, 300, 50), (TRect{-90, 35, 210, 85}));
}

TEST(CenterImage, CropToDestinationProportions)
{
    // A landscape picture on a portrait area: equal parts cut on the left and the right.
    EXPECT_EQ(CenterImage(TRect{0, 0, 4000, 3000}, TRect{118, 118, 2362, 3390}), (TRect{971, 0, 3028, 3000}));
    // A portrait picture on a landscape area: cut at the top and the bottom.
    EXPECT_EQ(CenterImage(TRect{0, 0, 300, 600}, TRect{0, 0, 200, 100}), (TRect{0, 225, 300, 375}));
    // Same proportions: the whole picture.
    EXPECT_EQ(CenterImage(TRect{0, 0, 400, 300}, TRect{50, 50, 450, 350}), (TRect{0, 0, 400, 300}));
    // Empty rectangles keep the source.
    EXPECT_EQ(CenterImage(TRect{0, 0, 400, 300}, TRect{0, 0, 0, 100}), (TRect{0, 0, 400, 300}));
    EXPECT_EQ(CenterImage(TRect{0, 0, 0, 0}, TRect{0, 0, 10, 10}), (TRect{0, 0, 0, 0}));
}

// Cases without a sound geometry: each gives one blank sheet with nothing drawn.
struct TGuardCase
{
    const char *name;
    TLayoutSettings settings;
    TLayoutProblem kind; // what the dialog words for the user
};

TEST(SheetLayout, OpenCasesAreGuarded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TLayoutSettings zeroWidthPreview = Settings(TestPageFormat(puPx, 0, 1000), 300, 1, 0, 5, 100, 100, 0, 3, dpPreview);
    TLayoutSettings nanPrinter = PrintSettings(1, {0, 0, 0, 0}, 100, 100, 1);
    nanPrinter.PrinterMargins.Left = nan;
    const TGuardCase cases[] = {
        {"format without width", Settings(TestPageFormat(puPx, 0, 1000), 300, 1, 0, 5, 100, 100, 0, 3), TLayoutProblem::NoPaper},
        {"format without width, preview", zeroWidthPreview, TLayoutProblem::NoPaper},
        {"printable width zero", Settings(A4, 300, 1, 105, 5, 100, 100, 2, 1), TLayoutProblem::NoRoom},
        {"printable height zero", Settings(TestPageFormat(puMm, 100, 20), 300, 1, 10, 5, 100, 100, 0, 1), TLayoutProblem::NoRoom},
        {"margins beyond the sheet", Settings(A4, 300, 1, 400, 5, 100, 100, 0, 4), TLayoutProblem::NoRoom},
        {"empty picture, spacing 0", Settings(A4, 300, 1, 0, 0, 0, 0, 0, 4), TLayoutProblem::EmptyPicture},
        {"empty picture, fill", Settings(A4, 300, 1, 0, 0, 0, 0, 1, 4), TLayoutProblem::EmptyPicture},
        {"picture one pixel high", Settings(A4, 300, 1, 0, 0, 0, 1, 0, 4), TLayoutProblem::EmptyPicture},
        {"printer margins wider than the paper", PrintSettings(1, {5, 0, 5, 0}, 100, 100, 2), TLayoutProblem::NoPaper},
        {"printer margins not a number", nanPrinter, TLayoutProblem::PrinterMargins},
        {"resolution zero", Settings(A4, 0, 1, 0, 5, 100, 100, 0, 1), TLayoutProblem::Resolution},
        {"more copies than the dialog offers", Settings(A4, 300, 1, 0, 5, 100, 100, 2, MaxCopies + 1),
         TLayoutProblem::TooManyCopies},
    };
    for (const TGuardCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TSheetGeometry g = ComputeSheetGeometry(c.settings);
        EXPECT_TRUE(g.HasFormat);
        EXPECT_FALSE(g.Drawable);
        EXPECT_FALSE(g.Problem.isEmpty());
        EXPECT_EQ(g.ProblemKind, c.kind);
        EXPECT_EQ(g.SheetCount, 1);
        EXPECT_FALSE(g.Warning);
    }
}

TEST(SheetLayout, NoFormatAndNoCopies)
{
    TLayoutSettings s = Settings(A4, 300, 1, 0, 5, 100, 100, 0, 3);
    s.Format.reset();
    EXPECT_FALSE(ComputeSheetGeometry(s).HasFormat);
    for (int copies : {0, -5}) {
        const TSheetGeometry g = ComputeSheetGeometry(Settings(A4, 300, 1, 0, 5, 100, 100, 0, copies));
        EXPECT_FALSE(g.Drawable);
        EXPECT_EQ(g.ProblemKind, TLayoutProblem::NoCopies);
        EXPECT_EQ(g.SheetCount, 0);
    }
}

TEST(SheetLayout, PreviewRoundingNeverLeavesAnEmptyGrid)
{
    // At natural size the picture fills the printable width exactly. On these screens the
    // scaled copy rounds one pixel wider than the scaled area; the grid still has one column.
    for (int screen : {1536, 1600, 1680}) {
        SCOPED_TRACE(screen);
        TLayoutSettings s = Settings(A4, 300, 1, 3, 0, 2480 - 2 * 35, 1000, 0, 5, dpPreview);
        s.ScreenWidth = screen;
        const TSheetGeometry g = ComputeSheetGeometry(s);
        ASSERT_TRUE(g.Drawable);
        ASSERT_EQ(g.FitX, 1);
        EXPECT_EQ(g.First.Width(), g.Printable().Width() + 1);
        EXPECT_EQ(g.Columns, 1);
        EXPECT_GE(g.Rows, 1);
        EXPECT_EQ(g.SheetCount, (5 + g.Rows - 1) / g.Rows);
    }
}

// The picture's pixels per inch on paper, against the copy's size as a ruler measures it.
TEST(SheetLayout, CopyResolutionFromThePrintedSize)
{
    const TPageFormat tenByFifteen = TestPageFormat(puCm, 10, 15);
    struct TCase
    {
        const char *name;
        TLayoutSettings settings;
        double ppi;
    };
    TLayoutSettings preview = Settings(tenByFifteen, 300, 1, 10, 5, 4032, 3024, 2, 1, dpPreview);
    const TCase cases[] = {
        // 10 × 15 cm less 10 mm all round: 80 × 130 mm. The fitted copy is 80 mm wide, so 4032
        // pixels over 80 mm (the cells are rounded to 945 × 710 pixels, which once gave 1278).
        {"fit, 80 mm wide", Settings(tenByFifteen, 300, 1, 10, 5, 4032, 3024, 2, 1), 4032 / (80 / 25.4)},
        {"fit, same in the preview", preview, 4032 / (80 / 25.4)},
        {"fit at 600 dpi: the paper decides, not the resolution", Settings(tenByFifteen, 600, 1, 10, 5, 4032, 3024, 2, 1),
         4032 / (80 / 25.4)},
        // Landscape: 130 × 80 mm; the copy is 80 mm high, 106.7 mm wide.
        {"fit, landscape", Settings(tenByFifteen, 300, 0, 10, 5, 4032, 3024, 2, 1), 3024 / (80 / 25.4)},
        // Reduced at the top-left corner: the same as fitted.
        {"top left, reduced", Settings(tenByFifteen, 300, 1, 10, 5, 4032, 3024, 0, 1), 4032 / (80 / 25.4)},
        // Fill covers 80 × 130 mm with the picture's middle part: 3024 pixels over 130 mm.
        {"fill", Settings(tenByFifteen, 300, 1, 10, 5, 4032, 3024, 1, 1), 3024 / (130 / 25.4)},
        // Stretch: the coarser direction.
        {"stretch", Settings(tenByFifteen, 300, 1, 10, 5, 4032, 3024, 3, 1), 3024 / (130 / 25.4)},
        // A picture enlarged to fit: 600 pixels over 80 mm.
        {"fit, enlarged", Settings(tenByFifteen, 300, 1, 10, 5, 600, 400, 2, 1), 600 / (80 / 25.4)},
        // At natural size one picture pixel is one sheet pixel.
        {"top left, natural size", Settings(A4, 300, 1, 10, 5, 600, 400, 0, 4), 300},
        {"centre, natural size", Settings(A4, 200, 1, 10, 5, 600, 400, 4, 1), 200},
        {"no room", Settings(tenByFifteen, 300, 1, 60, 5, 4032, 3024, 2, 1), 0},
        {"no picture", Settings(tenByFifteen, 300, 1, 10, 5, 0, 0, 2, 1), 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(CopyResolution(c.settings), c.ppi, 0.01);
    }
    EXPECT_EQ(qRound(CopyResolution(cases[0].settings)), 1280);
}

// The crop marks' reach as the renderer draws them: every style, full and partial sheets,
// marks that run off the sheet.
TEST(SheetLayout, MarkersExtentIsWhereTheMarksAreDrawn)
{
    struct TCase
    {
        const char *name;
        TLayoutSettings settings;
    };
    const TPageFormat small = TestPageFormat(puMm, 100, 80);
    auto with = [](TLayoutSettings s, TMarkerStyle style) {
        s.MarkerStyle = style;
        return s;
    };
    std::vector<TCase> cases;
    for (TMarkerStyle style : {TMarkerStyle::Normal, TMarkerStyle::Crosses, TMarkerStyle::Lines}) {
        cases.push_back({"grid, full sheet", with(Settings(small, 200, 1, 8, 4, 150, 100, 0, 20), style)});
        cases.push_back({"grid, two copies of a row of three", with(Settings(small, 200, 1, 8, 4, 150, 100, 0, 2), style)});
        cases.push_back({"one copy, fit", with(Settings(small, 200, 1, 8, 4, 150, 100, 2, 1), style)});
        cases.push_back({"marks off the sheet", with(Settings(small, 200, 1, 1, 6, 150, 100, 0, 6), style)});
    }
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(int(c.settings.MarkerStyle)));
        const TSheetGeometry g = ComputeSheetGeometry(c.settings);
        ASSERT_TRUE(g.Drawable);
        TBitmap32 sheet = NewBlankSheet(g.SheetWidth, g.SheetHeight);
        const int copies = std::min(g.Copies, g.CopiesPerSheet());
        for (int k = 0; k < copies; ++k) {
            const int col = k % g.Columns, row = k / g.Columns;
            DrawMarkers(sheet, g.Cell(col, row), g.MarkerStyle,
                        TMarkerPlace{col, row, g.Columns, g.Rows, g.MarkerLength, g.Spacing});
        }
        const QImage image = sheet.Image();
        TRect black{image.width(), image.height(), 0, 0};
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == 0xFF000000u)
                    black = {std::min(black.Left, x), std::min(black.Top, y), std::max(black.Right, x + 1),
                             std::max(black.Bottom, y + 1)};
        ASSERT_FALSE(black.IsEmpty());
        const TRect e = MarkersExtent(g);
        const TRect clipped{std::max(e.Left, 0), std::max(e.Top, 0), std::min(e.Right, g.SheetWidth),
                            std::min(e.Bottom, g.SheetHeight)};
        EXPECT_EQ(clipped, black);
    }
    EXPECT_TRUE(MarkersExtent(ComputeSheetGeometry(Settings(small, 200, 1, 8, 4, 150, 100, 0, 2))).IsEmpty());
}

// Crop marks in a printer's unprintable strip are cut off on paper; marks beyond the paper's
// edge are lost whatever the printer, and that is the reason given.
TEST(SheetLayout, MarkersInTheUnprintableStripsOrOffThePaper)
{
    const TPrinterMargins quarterInch{0.25f, 0.25f, 0.25f, 0.25f}; // 6.35 mm, 75 pixels at 300 dpi
    using enum TMarkersCut;
    struct TCase
    {
        const char *name;
        TMarkerStyle style;
        double margins;
        TPrinterMargins strips;
        TMarkersCut cut;
    };
    const TCase cases[] = {
        {"no marks", TMarkerStyle::None, 6.35, quarterInch, None},
        {"5 mm marks from 6.35 mm margins", TMarkerStyle::Normal, 6.35, quarterInch, InStrips},
        {"5 mm marks from 12 mm margins", TMarkerStyle::Normal, 12, quarterInch, None},
        {"5 mm marks from 11 mm margins", TMarkerStyle::Normal, 11, quarterInch, InStrips},
        {"5 mm marks, no strips", TMarkerStyle::Normal, 0, TPrinterMargins{}, OffPaper},
        {"5 mm marks, no strips, 4 mm margins", TMarkerStyle::Normal, 4, TPrinterMargins{}, OffPaper},
        {"5 mm marks, no strips, 5 mm margins", TMarkerStyle::Normal, 5, TPrinterMargins{}, None},
        {"5 mm marks from 2 mm margins, in strips and off the paper", TMarkerStyle::Normal, 2, quarterInch, OffPaper},
        {"crosses from 8 mm", TMarkerStyle::Crosses, 8, quarterInch, InStrips},
        {"crosses from 9 mm", TMarkerStyle::Crosses, 9, quarterInch, None},
        {"crosses, no strips, no margins", TMarkerStyle::Crosses, 0, TPrinterMargins{}, OffPaper},
        {"lines through 5 mm spacing from 9 mm", TMarkerStyle::Lines, 9, quarterInch, InStrips},
        {"lines through 5 mm spacing from 12 mm", TMarkerStyle::Lines, 12, quarterInch, None},
        {"a strip only at the bottom, below a block that ends high", TMarkerStyle::Normal, 10,
         TPrinterMargins{0, 0, 0, 0.5f}, None},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        TLayoutSettings s = Settings(A4, 300, 1, c.margins, 5, 900, 600, 0, 4);
        s.MarkerStyle = c.style;
        EXPECT_EQ(MarkersCutOff(ComputeSheetGeometry(s), c.strips), c.cut);
    }
    // One copy filling the area inside 10 mm margins: its bottom marks reach into a 12.7 mm strip.
    TLayoutSettings fit = Settings(A4, 300, 1, 10, 5, 900, 600, 1, 1);
    fit.MarkerStyle = TMarkerStyle::Normal;
    EXPECT_EQ(MarkersCutOff(ComputeSheetGeometry(fit), TPrinterMargins{0, 0, 0, 0.5f}), InStrips);
}

} // namespace
