#include "layout/JobPictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

TJobEntry Named(const char *File)
{
    TJobEntry e;
    e.Picture = QDir::temp().filePath(QString::fromLatin1(File));
    return e;
}

std::string Order(const TJobPictures &List)
{
    std::string names;
    for (const TJobEntry &e : List.Entries())
        names += QFileInfo(e.Picture).baseName().toStdString();
    // The sizes travel with their pictures: picture "a" is 1 pixel wide, "b" 2 and so on.
    for (int i = 0; i < List.Count(); ++i)
        EXPECT_EQ(List.Size(i).width(), names[size_t(i)] - 'a' + 1) << names;
    return names;
}

TJobPictures FourPictures()
{
    TJobPictures list;
    int w = 1;
    for (const char *f : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        EXPECT_TRUE(list.Append(Named(f), QSize(w++, 10)));
    return list;
}

} // namespace

TEST(JobPictures, MovesAndRemovesKeepEachSizeWithItsPicture)
{
    struct TCase
    {
        const char *Name;
        int From, To; // To -1: remove From
        bool Done;
        const char *Order;
    } cases[] = {
        {"first to last", 0, 3, true, "bcda"},
        {"last to first", 3, 0, true, "dabc"},
        {"down by one", 1, 2, true, "acbd"},
        {"up by one", 2, 1, true, "acbd"},
        {"onto itself", 2, 2, true, "abcd"},
        {"from outside", 4, 0, false, "abcd"},
        {"to outside", 0, 4, false, "abcd"},
        {"remove the first", 0, -1, true, "bcd"},
        {"remove the last", 3, -1, true, "abc"},
        {"remove outside", 4, -1, false, "abcd"},
    };
    for (const TCase &c : cases) {
        TJobPictures list = FourPictures();
        const bool done = c.To < 0 ? list.Remove(c.From) : list.Move(c.From, c.To);
        EXPECT_EQ(done, c.Done) << c.Name;
        EXPECT_EQ(Order(list), c.Order) << c.Name;
    }
}

TEST(JobPictures, RefusesAPictureTwiceAndAPictureWithoutPixels)
{
    TJobPictures list = FourPictures();
    // The same file by another spelling of its path.
    TJobEntry again = Named("b.jpg");
    again.Picture = QDir::temp().filePath(QStringLiteral("sub/../b.jpg"));
    EXPECT_FALSE(list.Append(again, QSize(9, 9)));
    EXPECT_EQ(list.IndexOf(again.Picture), 1);
    EXPECT_FALSE(list.Append(Named("e.jpg"), QSize(0, 10)));
    EXPECT_EQ(list.IndexOf(Named("e.jpg").Picture), -1);
    EXPECT_TRUE(list.Append(Named("e.jpg"), QSize(5, 10)));
    EXPECT_EQ(Order(list), "abcde");
}

TEST(JobPictures, PreviewPlanScalesEveryLengthAndTheResolution)
{
    // An A4 sheet at 300 dpi (2480 × 3508) shown 620 pixels wide: everything at a quarter.
    TEntriesPlan plan;
    plan.Drawable = true;
    plan.Sheet.SheetWidth = 2480;
    plan.Sheet.SheetHeight = 3508;
    plan.Sheet.Dpi = 300;
    plan.Sheet.MarginLeft = plan.Sheet.MarginTop = 59;
    plan.Sheet.Spacing = 30;
    plan.Sheet.MarkerLength = 59;
    plan.CaptionLine = 35;
    TEntrySheet sheet;
    sheet.Header = {59, 59, 2421, 97};
    TEntryCell left, right;
    left.Entry = 0;
    left.Cell = {59, 127, 1254, 1901};
    left.Image = {59, 127, 1254, 1866};
    left.Caption = {59, 1866, 1254, 1901};
    right = left;
    right.Entry = 1;
    right.Cell = {1284, 127, 2421, 1901}; // 30 pixels of spacing from the left cell
    sheet.Cells = {left, right};
    plan.Sheets = {sheet};

    const TEntriesPlan scaled = ScaleEntriesPlan(plan, 620);
    EXPECT_EQ(scaled.Sheet.SheetWidth, 620);
    EXPECT_EQ(scaled.Sheet.SheetHeight, 877);
    EXPECT_EQ(scaled.Sheet.Dpi, 75);
    EXPECT_EQ(scaled.Sheet.MarginLeft, 15);  // 14.75
    EXPECT_EQ(scaled.Sheet.Spacing, 8);      // 7.5, to even
    EXPECT_EQ(scaled.CaptionLine, 9);        // 8.75
    ASSERT_EQ(scaled.Sheets.size(), 1u);
    const TEntrySheet &s = scaled.Sheets[0];
    EXPECT_EQ(s.Header, (TRect{15, 15, 605, 24}));
    ASSERT_EQ(s.Cells.size(), 2u);
    EXPECT_EQ(s.Cells[0].Cell, (TRect{15, 32, 314, 475}));   // 31.75, 313.5 to even, 475.25
    EXPECT_EQ(s.Cells[0].Image, (TRect{15, 32, 314, 466}));  // 466.5 to even
    EXPECT_EQ(s.Cells[0].Caption, (TRect{15, 466, 314, 475}));
    EXPECT_EQ(s.Cells[1].Cell, (TRect{321, 32, 605, 475}));
    EXPECT_EQ(s.Cells[1].Entry, 1);
    // The source is untouched.
    EXPECT_EQ(plan.Sheets[0].Cells[1].Cell, (TRect{1284, 127, 2421, 1901}));
}

TEST(JobPictures, EachEntrysResolutionIsItsLowestCell)
{
    // 10 × 15 cm cells at 300 dpi are 1181 × 1772. A wide picture of 3000 × 2000 turned into an
    // upright cell: 2000 pixels over 1181 (508.04 ppi) and 3000 over 1772 (507.90 ppi). One of
    // 600 × 400 the same way: 400/1181 (101.61) and 600/1772 (101.58); in a whole-picture cell of
    // 750 × 500 upright beside it: 240 ppi, so its lowest stays 101.58. The third is on no sheet.
    TEntriesPlan plan;
    plan.Sheet.Dpi = 300;
    TEntrySheet sheet;
    TEntryCell big, small, whole;
    big.Entry = 0;
    big.Image = {0, 0, 1181, 1772};
    big.Turned = true;
    small = big;
    small.Entry = 1;
    whole.Entry = 1;
    whole.Image = {1300, 0, 2050, 500};
    sheet.Cells = {big, small, whole};
    plan.Sheets = {sheet};
    const std::vector<double> ppi = EntryResolutions(plan, {QSize(3000, 2000), QSize(600, 400), QSize(800, 600)});
    ASSERT_EQ(ppi.size(), 3u);
    EXPECT_NEAR(ppi[0], 507.90, 0.01);
    EXPECT_NEAR(ppi[1], 101.58, 0.01);
    EXPECT_EQ(ppi[2], 0.0);
}

namespace {

// Two pictures on two sheets: a wide one (300 × 100) and a tall one (100 × 300). On the first
// sheet each in a square cell of 100 pixels with 10 between them; on the second the tall one in
// a wide cell of 150 × 100, turned to it (shown 300 × 100).
struct TDragFixture
{
    TJobPictures Pictures;
    TEntriesPlan Plan;
    TDragFixture()
    {
        TJobEntry wide = Named("wide.png"), tall = Named("tall.png");
        EXPECT_TRUE(Pictures.Append(wide, QSize(300, 100)));
        EXPECT_TRUE(Pictures.Append(tall, QSize(100, 300)));
        Plan.Drawable = true;
        Plan.Sheet.SheetWidth = 400;
        Plan.Sheet.SheetHeight = 300;
        TEntryCell a, b, turned;
        a.Entry = 0;
        a.Cell = a.Image = {0, 0, 100, 100};
        b.Entry = 1;
        b.Cell = b.Image = {110, 0, 210, 100};
        turned.Entry = 1;
        turned.Cell = turned.Image = {0, 0, 150, 100};
        turned.CellTurned = turned.Turned = true;
        Plan.Sheets.resize(2);
        Plan.Sheets[0].Cells = {a, b};
        Plan.Sheets[1].Cells = {turned};
    }
};

} // namespace

TEST(JobPictures, APointFindsTheCellItIsOn)
{
    const TDragFixture f;
    struct TCase
    {
        int Sheet;
        double X, Y;
        int Cell;
    } cases[] = {
        {0, 50, 50, 0},   {0, 0, 0, 0},     {0, 99.9, 99.9, 0}, {0, 100, 50, -1}, // right edge is outside
        {0, 105, 50, -1}, // the spacing
        {0, 110, 0, 1},   {0, 209, 99, 1},  {0, 50, 100, -1},   {0, -1, 50, -1},
        {1, 149, 50, 0},  {1, 160, 50, -1}, {2, 50, 50, -1},    {-1, 50, 50, -1},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(EntryCellAt(f.Plan, c.Sheet, c.X, c.Y), c.Cell) << c.Sheet << " " << c.X << "," << c.Y;
}

TEST(JobPictures, ADragMovesOnlyTheCropOfThePictureDragged)
{
    // A square cell shows a third of the wide picture: a 30-pixel drag to the left in the 100-pixel
    // cell moves its centre by 30 × (1/3) / 100 = 0.1 to the right, at most to 5/6 (the right
    // third). The tall one, cropped up and down: 60 pixels down move its centre 0.2 up. Turned
    // clockwise into the wide cell, the cell shows half of it across: 30 pixels to the left
    // move the shown centre 30 × 0.5 / 150 = 0.1 right, which is 0.1 up in the picture.
    struct TCase
    {
        const char *Name;
        int Sheet, Cell;
        double Dx, Dy;
        int Moved;
        double X0, Y0, X1, Y1; // each picture's centre afterwards
    } cases[] = {
        {"wide, left", 0, 0, -30, 0, 0, 0.6, 0.5, 0.5, 0.5},
        {"wide, right", 0, 0, 30, 0, 0, 0.4, 0.5, 0.5, 0.5},
        {"wide, past its edge", 0, 0, -300, 0, 0, 5.0 / 6, 0.5, 0.5, 0.5},
        {"wide, up and down: not cropped so", 0, 0, 0, 50, -1, 0.5, 0.5, 0.5, 0.5},
        {"tall, down", 0, 1, 0, 60, 1, 0.5, 0.5, 0.5, 0.3},
        {"tall turned, left", 1, 0, -30, 0, 1, 0.5, 0.5, 0.5, 0.4},
        {"no such cell", 0, 2, -30, 0, -1, 0.5, 0.5, 0.5, 0.5},
        {"no such sheet", 2, 0, -30, 0, -1, 0.5, 0.5, 0.5, 0.5},
    };
    for (const TCase &c : cases) {
        TDragFixture f;
        EXPECT_EQ(DragEntryCrop(f.Pictures, f.Plan, c.Sheet, c.Cell, c.Dx, c.Dy), c.Moved) << c.Name;
        EXPECT_NEAR(f.Pictures.Entry(0).CropX, c.X0, 1e-9) << c.Name;
        EXPECT_NEAR(f.Pictures.Entry(0).CropY, c.Y0, 1e-9) << c.Name;
        EXPECT_NEAR(f.Pictures.Entry(1).CropX, c.X1, 1e-9) << c.Name;
        EXPECT_NEAR(f.Pictures.Entry(1).CropY, c.Y1, 1e-9) << c.Name;
    }

    // A picture shown whole, and an index sheet's pictures, have no crop to move.
    TDragFixture whole;
    whole.Pictures.Entry(0).Fit = TCopyFit::Whole;
    EXPECT_EQ(DragEntryCrop(whole.Pictures, whole.Plan, 0, 0, -30, 0), -1);
    TDragFixture index;
    index.Plan.Contact.Columns = index.Plan.Contact.Rows = 2;
    ASSERT_TRUE(index.Plan.Contact.Active());
    EXPECT_EQ(DragEntryCrop(index.Pictures, index.Plan, 0, 0, -30, 0), -1);
    EXPECT_EQ(index.Pictures.Entry(0).CropX, 0.5);
}

TEST(JobPictures, CropMarksLostOnPaperNameTheirPictureWhenTheyAreItsAlone)
{
    // A sheet of 1000 × 600 pixels at 100 dpi, marks 20 pixels long. Two cells side by side, 20
    // apart, with normal marks on every side but the ones facing each other. Normal marks reach
    // 20 pixels out from a cell, crosses 20 / 3.
    using enum TMarkersCut;
    struct TCase
    {
        const char *Name;
        int LeftA, RightB; // the left edge of the first cell, the right edge of the second
        TMarkerStyle Style;
        float Strip;       // inches along every edge
        TMarkersCut Cut;
        int Entry;
    } cases[] = {
        {"all on the paper", 100, 900, TMarkerStyle::Normal, 0, None, -1},
        {"away from the strips", 100, 900, TMarkerStyle::Normal, 0.5f, None, -1},
        {"the first's beyond the left edge", 10, 900, TMarkerStyle::Normal, 0, OffPaper, 0},
        {"both beyond an edge", 10, 990, TMarkerStyle::Normal, 0, OffPaper, -1},
        {"the first's in the strip (from 40)", 60, 900, TMarkerStyle::Normal, 0.5f, InStrips, 0},
        {"the same without strips", 60, 900, TMarkerStyle::Normal, 0, None, -1},
        {"the second's in the strip (to 970)", 100, 950, TMarkerStyle::Normal, 0.5f, InStrips, 1},
        {"off the paper before in a strip", 10, 950, TMarkerStyle::Normal, 0.5f, OffPaper, 0},
        {"crosses reach less far (from 3)", 10, 900, TMarkerStyle::Crosses, 0, None, -1},
        {"crosses off the paper (from -2)", 5, 900, TMarkerStyle::Crosses, 0, OffPaper, 0},
        {"no marks", 10, 990, TMarkerStyle::None, 0, None, -1},
    };
    for (const TCase &c : cases) {
        TEntriesPlan plan;
        plan.Drawable = true;
        plan.Sheet.SheetWidth = 1000;
        plan.Sheet.SheetHeight = 600;
        plan.Sheet.Dpi = 100;
        plan.Sheet.MarkerLength = 20;
        plan.Sheet.Spacing = 20;
        plan.Sheet.MarkerStyle = c.Style;
        TEntryCell a, b;
        a.Entry = 0;
        a.Cell = {c.LeftA, 100, 490, 500};
        a.Outer = osLeft | osTop | osBottom;
        b.Entry = 1;
        b.Cell = {510, 100, c.RightB, 500};
        b.Outer = osTop | osRight | osBottom;
        plan.Sheets.resize(1);
        plan.Sheets[0].Cells = {a, b};
        const TEntryMarksCut cut = EntryMarksCutOff(plan, TPrinterMargins{c.Strip, c.Strip, c.Strip, c.Strip});
        EXPECT_EQ(cut.Cut, c.Cut) << c.Name;
        EXPECT_EQ(cut.Entry, c.Entry) << c.Name;
    }

    // An index sheet draws no marks.
    TEntriesPlan index;
    index.Drawable = true;
    index.Sheet.SheetWidth = 1000;
    index.Sheet.SheetHeight = 600;
    index.Sheet.MarkerLength = 20;
    index.Sheet.MarkerStyle = TMarkerStyle::Normal;
    index.Contact.Columns = index.Contact.Rows = 1;
    TEntryCell edge;
    edge.Cell = {0, 0, 500, 500};
    edge.Outer = osLeft | osTop | osRight | osBottom;
    index.Sheets.resize(1);
    index.Sheets[0].Cells = {edge};
    EXPECT_EQ(EntryMarksCutOff(index, {}).Cut, None);
}

TEST(JobPictures, CropMarksRunningIntoAnotherCopyNameTheirPicture)
{
    // A sheet of 1000 × 600 pixels, marks 20 long (crosses 20 / 3 each way), every side of every
    // copy outer. Copy 0 is (100, 100)–(300, 400); a copy beside it reaching higher and lower has
    // its rows where copy 0's corner marks run to the right.
    struct TCell
    {
        int Entry;
        TRect Rect;
    };
    struct TCase
    {
        const char *Name;
        TMarkerStyle Style;
        int Spacing;
        std::vector<TCell> Cells;
        bool Any;
        int Entry;
    } cases[] = {
        {"a taller copy 10 pixels beside", TMarkerStyle::Normal, 2, {{0, {100, 100, 300, 400}}, {1, {310, 50, 500, 450}}}, true, 0},
        {"the same copy 30 pixels beside", TMarkerStyle::Normal, 2, {{0, {100, 100, 300, 400}}, {1, {330, 50, 500, 450}}}, false, -1},
        {"a shorter copy beside: its marks run into the first", TMarkerStyle::Normal, 2,
         {{0, {100, 100, 300, 400}}, {1, {310, 150, 500, 350}}}, true, 1},
        {"two copies' marks into the one between them", TMarkerStyle::Normal, 2,
         {{0, {100, 100, 300, 400}}, {1, {310, 50, 500, 450}}, {2, {510, 100, 700, 400}}}, true, -1},
        {"touching copies: lines on the shared edges", TMarkerStyle::Lines, 0, {{0, {100, 100, 300, 400}}, {1, {300, 100, 500, 400}}}, false, -1},
        {"touching copies: crosses on the shared edges", TMarkerStyle::Crosses, 0, {{0, {100, 100, 300, 400}}, {1, {300, 100, 500, 400}}}, false, -1},
        {"crosses into a taller copy 3 pixels beside", TMarkerStyle::Crosses, 2, {{0, {100, 100, 300, 400}}, {1, {303, 50, 500, 450}}}, true, 0},
        {"no marks", TMarkerStyle::None, 2, {{0, {100, 100, 300, 400}}, {1, {310, 50, 500, 450}}}, false, -1},
    };
    for (const TCase &c : cases) {
        TEntriesPlan plan;
        plan.Drawable = true;
        plan.Sheet.SheetWidth = 1000;
        plan.Sheet.SheetHeight = 600;
        plan.Sheet.MarkerLength = 20;
        plan.Sheet.Spacing = c.Spacing;
        plan.Sheet.MarkerStyle = c.Style;
        plan.Sheets.resize(1);
        for (const TCell &cell : c.Cells) {
            TEntryCell e;
            e.Entry = cell.Entry;
            e.Cell = cell.Rect;
            e.Outer = osLeft | osTop | osRight | osBottom;
            plan.Sheets[0].Cells.push_back(e);
        }
        const TEntryMarksOver over = EntryMarksOverCopies(plan);
        EXPECT_EQ(over.Any, c.Any) << c.Name;
        EXPECT_EQ(over.Entry, c.Entry) << c.Name;
    }
}
