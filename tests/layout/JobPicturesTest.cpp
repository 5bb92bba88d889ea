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
