#include "layout/ContactSheet.h"
#include "layout/DrawEntriesJob.h"
#include "layout/DrawPagesJob.h"
#include "layout/MixedSizePacker.h"
#include "layout/PrintJobEntries.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Print sizes at 300 dpi, worked out by hand: 13 × 18 cm = 1535 × 2126 (1535.4, 2125.98),
// wallet 2.5 × 3.5 in = 750 × 1050, 10 × 15 cm = 1181 × 1772, 30 × 40 cm = 3543 × 4724.
TJobEntry Entry(const char *file, int copies, TPrintSize size)
{
    TJobEntry e;
    e.Picture = QString::fromLatin1(file);
    e.Copies = copies;
    e.Size = size;
    return e;
}
const TPrintSize Cm13x18{13, 18, puCm}, Wallet{2.5, 3.5, puInc}, Cm10x15{10, 15, puCm}, Cm30x40{30, 40, puCm};

struct TCellRow
{
    int Entry, Copy;
    TRect Rect;
    bool CellTurned;
};

struct TPackCase
{
    const char *Name;
    int AreaWidth, AreaHeight, Spacing;
    std::vector<TPackEntry> Entries;
    std::vector<std::vector<TCellRow>> Sheets; // empty with TooLarge set
    int TooLarge = -1;
};

std::ostream &operator<<(std::ostream &os, const TPackCase &c)
{
    return os << c.Name;
}

std::vector<TPackEntry> At300(std::vector<TJobEntry> entries)
{
    return PackEntriesFor(entries, 300);
}

class MixedPacking : public ::testing::TestWithParam<TPackCase>
{
};

const TPackCase PackCases[] = {
    // A4 less 5 mm margins is 2362 × 3390: two upright 10 × 15 and one turned below them, the
    // block 2362 × 2953 centred (218 rows above it); the last two copies on a second sheet at the
    // places of the first two.
    {"OneSizeTakesItsBestArrangement", 2362, 3390, 0, At300({Entry("a.jpg", 5, Cm10x15)}),
     {{{0, 0, {0, 218, 1181, 1990}, false}, {0, 1, {1181, 218, 2362, 1990}, false}, {0, 2, {0, 1990, 1772, 3171}, true}},
      {{0, 3, {0, 218, 1181, 1990}, false}, {0, 4, {1181, 218, 2362, 1990}, false}}}},
    // A4 without margins, 2480 × 3508. The 13 × 18 first, turned (354 left across, the tighter
    // fit than 945 upright), at (0, 0); the leftover split into 354 × 1535 on its right and
    // 2480 × 1973 below. Wallet 1 upright at (0, 1535); wallet 2 turned at (750, 1535) in the
    // 1730 × 1973 right of it; wallet 3 upright at (750, 2285), wallet 4 at (1500, 2285). The
    // block 2250 × 3335 centred: (115, 86).
    {"ThirteenByEighteenAndFourWalletsShareA4", 2480, 3508, 0,
     At300({Entry("portrait.jpg", 1, Cm13x18), Entry("school.jpg", 4, Wallet)}),
     {{{0, 0, {115, 86, 2241, 1621}, true},
       {1, 0, {115, 1621, 865, 2671}, false},
       {1, 1, {865, 1621, 1915, 2371}, true},
       {1, 2, {865, 2371, 1615, 3421}, false},
       {1, 3, {1615, 2371, 2365, 3421}, false}}}},
    // Two wallets more do not fit beside them: they start the next sheet, which is all wallets and
    // so laid as wallets alone (3 × 3 upright, block 2250 × 3150 at (115, 179)).
    {"WalletsThatDoNotFitStartTheNextSheet", 2480, 3508, 0,
     At300({Entry("portrait.jpg", 1, Cm13x18), Entry("school.jpg", 6, Wallet)}),
     {{{0, 0, {115, 86, 2241, 1621}, true},
       {1, 0, {115, 1621, 865, 2671}, false},
       {1, 1, {865, 1621, 1915, 2371}, true},
       {1, 2, {865, 2371, 1615, 3421}, false},
       {1, 3, {1615, 2371, 2365, 3421}, false}},
      {{1, 4, {115, 179, 865, 1229}, false}, {1, 5, {865, 179, 1615, 1229}, false}}}},
    // The smaller entry first: the sheet still packs the 13 × 18 first, but lists the cells in
    // entry order. Block 2126 × 2585 at (177, 461).
    {"CellsAreListedInEntryOrder", 2480, 3508, 0,
     At300({Entry("a.jpg", 2, Wallet), Entry("b.jpg", 1, Cm13x18)}),
     {{{0, 0, {177, 1996, 927, 3046}, false},
       {0, 1, {927, 1996, 1977, 2746}, true},
       {1, 0, {177, 461, 2303, 1996}, true}}}},
    // 1000 × 1000 with 10 between cells: 600 × 400 at (0, 0) leaves 400 × 410 on its right and
    // 1010 × 600 below (the spacing counted in); the first square goes right (90 left over), the
    // next two below it, side by side. Block 910 × 710 at (45, 145).
    {"SpacingBetweenMixedCells", 1000, 1000, 10, {{600, 400, 1, true}, {300, 300, 3, true}},
     {{{0, 0, {45, 145, 645, 545}, false},
       {1, 0, {655, 145, 955, 445}, false},
       {1, 1, {45, 555, 345, 855}, false},
       {1, 2, {355, 555, 655, 855}, false}}}},
    // 30 × 40 cm is larger than A4 either way: that entry is named, nothing is packed.
    {"SizeLargerThanTheAreaIsNamed", 2480, 3508, 0, At300({Entry("a.jpg", 2, Wallet), Entry("b.jpg", 1, Cm30x40)}), {}, 1},
    // Without turning, 10 × 15 on landscape A4 (3508 × 2480): 2 upright cells only, centred.
    {"NeverTurnedKeepsTheSizeAsGiven", 3508, 2480, 0, {{1181, 1772, 3, false}},
     {{{0, 0, {573, 354, 1754, 2126}, false}, {0, 1, {1754, 354, 2935, 2126}, false}},
      {{0, 2, {573, 354, 1754, 2126}, false}}}},
};

TEST_P(MixedPacking, SheetsAndCells)
{
    const TPackCase &c = GetParam();
    const TPackResult r = PackMixedSizes(c.AreaWidth, c.AreaHeight, c.Spacing, c.Entries);
    EXPECT_EQ(r.TooLarge, c.TooLarge);
    ASSERT_EQ(r.Sheets.size(), c.Sheets.size());
    for (size_t s = 0; s < c.Sheets.size(); ++s) {
        ASSERT_EQ(r.Sheets[s].Cells.size(), c.Sheets[s].size()) << "sheet " << s;
        for (size_t i = 0; i < c.Sheets[s].size(); ++i) {
            const TPackedCell &got = r.Sheets[s].Cells[i];
            const TCellRow &want = c.Sheets[s][i];
            const TRect &g = got.Rect;
            EXPECT_EQ(got.Entry, want.Entry) << "sheet " << s << " cell " << i;
            EXPECT_EQ(got.Copy, want.Copy) << "sheet " << s << " cell " << i;
            EXPECT_EQ(g, want.Rect) << "sheet " << s << " cell " << i << ": " << g.Left << "," << g.Top << ","
                                    << g.Right << "," << g.Bottom;
            EXPECT_EQ(got.CellTurned, want.CellTurned) << "sheet " << s << " cell " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MixedPacking, ::testing::ValuesIn(PackCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Many mixes of the standard sizes on A4 and Letter, with and without spacing: every copy is
// placed once, in entry order across the sheets; no cell leaves the area or comes nearer another
// than the spacing; a sheet of one size holds at least what the better plain grid of that size
// holds, counted here cell by cell.
TEST(MixedPacking, EveryMixStaysInOrderInsideAndApart)
{
    const std::vector<TPrintSize> sizes = {Cm13x18, Wallet, Cm10x15, {9, 13, puCm}, {35, 45, puMm},
                                           {5, 7, puInc}, {2, 2, puInc}, {20, 25, puCm}};
    const std::pair<int, int> areas[] = {{2480, 3508}, {2550, 3300}, {3508, 2480}};
    for (const auto &[aw, ah] : areas)
        for (int spacing : {0, 59})
            for (size_t first = 0; first < sizes.size(); ++first) {
                std::vector<TJobEntry> entries;
                for (size_t k = 0; k < 4; ++k)
                    entries.push_back(Entry("p.jpg", int(1 + (first + k * 3) % 11), sizes[(first + k * 5) % sizes.size()]));
                const std::vector<TPackEntry> packed = PackEntriesFor(entries, 300);
                const TPackResult r = PackMixedSizes(aw, ah, spacing, packed);
                SCOPED_TRACE(testing::Message() << aw << " x " << ah << " spacing " << spacing << " mix " << first);
                ASSERT_EQ(r.TooLarge, -1);
                std::vector<std::pair<int, int>> order;
                for (size_t s = 0; s < r.Sheets.size(); ++s) {
                    const TPackedSheet &sheet = r.Sheets[s];
                    ASSERT_FALSE(sheet.Cells.empty());
                    for (size_t i = 0; i < sheet.Cells.size(); ++i) {
                        const TPackedCell &cell = sheet.Cells[i];
                        const TRect &a = cell.Rect;
                        order.emplace_back(cell.Entry, cell.Copy);
                        const TPackEntry &e = packed[size_t(cell.Entry)];
                        EXPECT_EQ(a.Width(), cell.CellTurned ? e.CellHeight : e.CellWidth);
                        EXPECT_EQ(a.Height(), cell.CellTurned ? e.CellWidth : e.CellHeight);
                        EXPECT_TRUE(a.Left >= 0 && a.Top >= 0 && a.Right <= aw && a.Bottom <= ah);
                        for (size_t j = i + 1; j < sheet.Cells.size(); ++j) {
                            const TRect &b = sheet.Cells[j].Rect;
                            const bool apart = a.Right + spacing <= b.Left || b.Right + spacing <= a.Left
                                               || a.Bottom + spacing <= b.Top || b.Bottom + spacing <= a.Top;
                            EXPECT_TRUE(apart) << "cells " << i << " and " << j;
                        }
                    }
                    // A sheet of one size followed by more of that size was not cut short.
                    const TPackEntry &e = packed[size_t(sheet.Cells.front().Entry)];
                    const auto same = [&](const TPackedCell &cell) {
                        const TPackEntry &o = packed[size_t(cell.Entry)];
                        return o.CellWidth == e.CellWidth && o.CellHeight == e.CellHeight;
                    };
                    const bool oneSize = std::all_of(sheet.Cells.begin(), sheet.Cells.end(), same);
                    if (oneSize && s + 1 < r.Sheets.size() && same(r.Sheets[s + 1].Cells.front())) {
                        const auto fit = [spacing](int len, int cell) { return len < cell ? 0 : (len + spacing) / (cell + spacing); };
                        const int plain = std::max(fit(aw, e.CellWidth) * fit(ah, e.CellHeight),
                                                   fit(aw, e.CellHeight) * fit(ah, e.CellWidth));
                        EXPECT_GE(int(sheet.Cells.size()), plain);
                    }
                }
                std::vector<std::pair<int, int>> expected;
                for (size_t e = 0; e < entries.size(); ++e)
                    for (int k = 0; k < entries[e].Copies; ++k)
                        expected.emplace_back(int(e), k);
                EXPECT_EQ(order, expected);
            }
}

TEST(JobEntries, CheckedBeforeAnythingIsLaidOut)
{
    TJobEntry ok = Entry("a.jpg", 2, Cm10x15);
    const auto with = [ok](auto change) {
        TJobEntry e = ok;
        change(e);
        return std::vector<TJobEntry>{ok, e};
    };
    const struct
    {
        const char *Name;
        std::vector<TJobEntry> Entries;
        TJobEntriesProblem Problem;
        int Entry;
    } cases[] = {
        {"sound", with([](TJobEntry &) {}), TJobEntriesProblem::None, -1},
        {"empty", {}, TJobEntriesProblem::Empty, -1},
        {"no file", with([](TJobEntry &e) { e.Picture = QStringLiteral("  "); }), TJobEntriesProblem::NoPicture, 1},
        {"no copies", with([](TJobEntry &e) { e.Copies = 0; }), TJobEntriesProblem::Copies, 1},
        {"too many copies", with([](TJobEntry &e) { e.Copies = MaxCopies + 1; }), TJobEntriesProblem::Copies, 1},
        {"zero side", with([](TJobEntry &e) { e.Size = {0, 15, puCm}; }), TJobEntriesProblem::NoSize, 1},
        {"negative side", with([](TJobEntry &e) { e.Size = {10, -15, puCm}; }), TJobEntriesProblem::NoSize, 1},
        {"pixels are no print size", with([](TJobEntry &e) { e.Size = {10, 15, puPx}; }), TJobEntriesProblem::NoSize, 1},
        {"beyond any paper", with([](TJobEntry &e) { e.Size = {200, 10, puCm}; }), TJobEntriesProblem::NoSize, 1},
        {"crop outside", with([](TJobEntry &e) { e.CropY = 1.01; }), TJobEntriesProblem::CropOutside, 1},
        {"too many in all", std::vector<TJobEntry>(203, Entry("a.jpg", 99, Wallet)), TJobEntriesProblem::TooManyCopies, -1},
    };
    for (const auto &c : cases) {
        const TJobEntriesCheck check = CheckJobEntries(c.Entries);
        EXPECT_EQ(check.Problem, c.Problem) << c.Name;
        EXPECT_EQ(check.Entry, c.Entry) << c.Name;
    }
    // 202 × 99 = 19998 copies are still one job.
    EXPECT_TRUE(CheckJobEntries(std::vector<TJobEntry>(202, Entry("a.jpg", 99, Wallet))).Ok());
}

TEST(JobEntries, PrintSizesInSheetPixels)
{
    const struct
    {
        double Side;
        TPageUnits Unit;
        int Dpi, Pixels;
    } cases[] = {
        {10, puCm, 300, 1181}, {15, puCm, 300, 1772}, {13, puCm, 300, 1535}, {35, puMm, 300, 413},
        {2.5, puInc, 300, 750}, {45, puMm, 600, 1063}, {0, puCm, 300, 0},    {10, puPx, 300, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PrintSizePixels(c.Side, c.Unit, c.Dpi), c.Pixels) << c.Side << " unit " << int(c.Unit);
}

// A4 at 300 dpi without margins, 4 × 5 cells 59 apart (5 mm), captions 50 high, a header of 80:
// the grid starts at 80 + 59 = 139 and is 3369 high. Cells (2480 - 3 × 59) / 4 = 575 wide and
// (3369 - 4 × 59) / 5 = 626 high; the block 2477 × 3366 leaves 3 each way, 1 before it.
TEST(ContactSheet, GridCaptionsAndHeaderWorkedOutByHand)
{
    std::vector<TSize> pictures;
    for (int i = 0; i < 21; ++i)
        pictures.push_back(i % 2 ? TSize{3000, 4000} : TSize{6000, 4000});
    const TContactSheetLayout layout = LayOutContactSheets({0, 0, 2480, 3508}, {4, 5, 59, 50, 80}, pictures);
    ASSERT_EQ(layout.Problem, TContactSheetProblem::None);
    ASSERT_EQ(layout.Sheets.size(), 2u);
    const TContactSheetPage &first = layout.Sheets[0];
    EXPECT_EQ(first.Number, 1);
    EXPECT_EQ(first.Count, 2);
    EXPECT_EQ(first.Header, (TRect{0, 0, 2480, 80}));
    ASSERT_EQ(first.Cells.size(), 20u);
    const struct
    {
        int Index;
        TRect Cell, Image, Fitted, Caption;
    } cells[] = {
        // Landscape 6000 × 4000 in 575 × 576: 575 × 383, (576 - 383) / 2 = 96 above and below.
        {0, {1, 140, 576, 766}, {1, 140, 576, 716}, {1, 236, 576, 620}, {1, 716, 576, 766}},
        // Portrait 3000 × 4000: 432 wide, (575 - 432) / 2 = 71 each side.
        {1, {635, 140, 1210, 766}, {635, 140, 1210, 716}, {706, 140, 1139, 716}, {635, 716, 1210, 766}},
        // Last cell, column 3 row 4: x = 1 + 3 × 634, y = 140 + 4 × 685.
        {19, {1903, 2880, 2478, 3506}, {1903, 2880, 2478, 3456}, {1974, 2880, 2407, 3456}, {1903, 3456, 2478, 3506}},
    };
    for (const auto &c : cells) {
        const TContactCell &got = first.Cells[size_t(c.Index)];
        EXPECT_EQ(got.Picture, c.Index);
        EXPECT_EQ(got.Cell, c.Cell) << c.Index;
        EXPECT_EQ(got.Image, c.Image) << c.Index;
        EXPECT_EQ(got.Fitted, c.Fitted) << c.Index;
        EXPECT_EQ(got.Caption, c.Caption) << c.Index;
    }
    const TContactSheetPage &second = layout.Sheets[1];
    EXPECT_EQ(second.Number, 2);
    ASSERT_EQ(second.Cells.size(), 1u);
    EXPECT_EQ(second.Cells[0].Picture, 20);
    EXPECT_EQ(second.Cells[0].Cell, (TRect{1, 140, 576, 766}));

    // Without a header the grid starts at the top: (3508 - 236) / 5 = 654 high, the block
    // 3506 high, 1 row above it.
    const TContactSheetLayout bare = LayOutContactSheets({0, 0, 2480, 3508}, {4, 5, 59, 50, 0}, pictures);
    ASSERT_EQ(bare.Sheets.size(), 2u);
    EXPECT_TRUE(bare.Sheets[0].Header.IsEmpty());
    EXPECT_EQ(bare.Sheets[0].Cells[0].Cell, (TRect{1, 1, 576, 655}));
}

TEST(ContactSheet, RefusedLayouts)
{
    const std::vector<TSize> one{{100, 100}};
    const struct
    {
        const char *Name;
        TContactSheetGrid Grid;
        std::vector<TSize> Pictures;
        TContactSheetProblem Problem;
    } cases[] = {
        {"no pictures", {4, 5, 0, 50, 0}, {}, TContactSheetProblem::NoPictures},
        {"no columns", {0, 5, 0, 50, 0}, one, TContactSheetProblem::NoGrid},
        // 1000 / 10 = 100 high cells hold no picture under a caption of 100.
        {"caption fills the cell", {10, 10, 0, 100, 0}, one, TContactSheetProblem::NoRoom},
        {"spacing eats the width", {10, 1, 120, 10, 0}, one, TContactSheetProblem::NoRoom},
    };
    for (const auto &c : cases) {
        const TContactSheetLayout layout = LayOutContactSheets({0, 0, 1000, 1000}, c.Grid, c.Pictures);
        EXPECT_EQ(layout.Problem, c.Problem) << c.Name;
        EXPECT_TRUE(layout.Sheets.empty()) << c.Name;
    }
}

TEST(ContactSheet, GridsAndLineHeights)
{
    const struct
    {
        const char *Text;
        bool Ok;
        int Columns, Rows;
    } grids[] = {{"4x5", true, 4, 5}, {" 10 × 10 ", true, 10, 10}, {"3X2", true, 3, 2}, {"0x3", false, 0, 0},
                 {"51x2", false, 0, 0}, {"4x", false, 0, 0},        {"axb", false, 0, 0}, {"-2x3", false, 0, 0}};
    for (const auto &g : grids) {
        int c = 0, r = 0;
        EXPECT_EQ(ParseContactGrid(QString::fromUtf8(g.Text), &c, &r), g.Ok) << g.Text;
        if (g.Ok) {
            EXPECT_EQ(c, g.Columns) << g.Text;
            EXPECT_EQ(r, g.Rows) << g.Text;
        }
    }
    // 9 pt at 300 dpi: 9 × 1.2 / 72 in = 45 px; 10 pt at 600: 100; 8 pt at 200: 26.7, so 27.
    EXPECT_EQ(CaptionLineHeight(9, 300), 45);
    EXPECT_EQ(CaptionLineHeight(10, 600), 100);
    EXPECT_EQ(CaptionLineHeight(8, 200), 27);
    EXPECT_EQ(CaptionLineHeight(0, 300), 0);
}

} // namespace

namespace {

// Twelve pictures of 640 × 420 and 420 × 640 in Dir, three copies of 5 × 7 cm each. Every pixel
// differs from its neighbours, so a copy shows where each of its pixels came from.
void TwelvePictures(const QTemporaryDir &Dir, std::vector<TJobEntry> &Entries, std::vector<QSize> &Sizes)
{
    for (int i = 0; i < 12; ++i) {
        const QSize size = i % 3 ? QSize(640, 420) : QSize(420, 640);
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb(30, (x * 7 + i * 20) & 255, (x ^ y) & 255));
        const QString path = Dir.filePath(QStringLiteral("p%1.png").arg(i));
        ASSERT_TRUE(image.save(path));
        Entries.push_back(Entry(path.toUtf8().constData(), 3, TPrintSize{5, 7, puCm}));
        Sizes.push_back(size);
    }
}

// An 800 × 1000 pixel sheet at 100 dpi, saved.
TLayoutSettings SmallSheet()
{
    TPageFormat paper;
    paper.PageUnits = puPx;
    paper.PageWidth = 800;
    paper.PageHeight = 1000;
    TLayoutSettings base;
    base.Format = paper;
    base.Dpi = 100;
    base.Orientation = TOrientation::Portrait;
    base.Mode = dpSave;
    return base;
}

// Counts what a run hands out and how it ended.
class TCountingSink : public TSheetSink
{
public:
    bool Open(const TSheetJobInfo &) override { return true; }
    bool BeginPage(const TSheetPage &) override { return true; }
    bool PageBand(const QImage &) override { ++Bands; return true; }
    bool EndPage() override { ++Pages; return true; }
    bool RepeatPage(bool) override { ++Pages; return true; }
    bool Finish(TJobEnd End) override { Ended = End; return true; }
    int Bands = 0;
    int Pages = 0;
    TJobEnd Ended = TJobEnd::Completed;
};

} // namespace

// The copies a run decodes ahead on helper threads, or makes on its own thread when the budget
// leaves nothing ahead, give the sheets of a run that makes every copy on its own thread, pixel
// for pixel: an index sheet of twelve pictures on two sheets, and packages of three copies of
// each picture, some of whose copies are on both sheets (one copy kept across the sheet break).
TEST(DrawEntries, CopiesMadeAheadGiveTheSheetsOfOneThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<TJobEntry> entries;
    std::vector<QSize> sizes;
    ASSERT_NO_FATAL_FAILURE(TwelvePictures(dir, entries, sizes));
    const TLayoutSettings base = SmallSheet();
    TContactSheetChoice contact;
    contact.Columns = 3;
    contact.Rows = 3;
    const struct
    {
        const char *Name;
        TContactSheetChoice Contact;
        std::vector<TJobEntry> Entries;
    } jobs[] = {
        {"index sheet", contact, entries},
        {"packages", TContactSheetChoice{}, std::vector<TJobEntry>(entries.begin(), entries.begin() + 5)},
    };
    const TCopiesAhead ways[] = {{1, qint64(64) << 20}, {3, 1}, {2, 300'000}};
    for (const auto &job : jobs) {
        const std::vector<QSize> jobSizes(sizes.begin(), sizes.begin() + qsizetype(job.Entries.size()));
        const TEntriesPlan plan = PlanEntrySheets(base, job.Entries, jobSizes, job.Contact);
        ASSERT_TRUE(plan.Drawable) << job.Name << ": " << plan.Problem.toStdString();
        ASSERT_EQ(plan.Sheets.size(), 2u) << job.Name;
        TBitmaps alone;
        TPreviewSink aloneSink(alone);
        const TDrawEntriesResult made = RunDrawEntries(plan, base, job.Entries, aloneSink, {}, {0, qint64(64) << 20});
        ASSERT_TRUE(made.Ok) << job.Name << ": " << made.Error.toStdString();
        ASSERT_EQ(alone.size(), 2u);
        // The first cell shows its picture, not the paper.
        const TRect first = plan.Sheets[0].Cells[0].Image;
        const QRgb shown = alone[0].Image().pixel((first.Left + first.Right) / 2, (first.Top + first.Bottom) / 2);
        EXPECT_EQ(qRed(shown), 30) << job.Name;
        for (const TCopiesAhead &way : ways) {
            TBitmaps pages;
            TPreviewSink sink(pages);
            const TDrawEntriesResult r = RunDrawEntries(plan, base, job.Entries, sink, {}, way);
            ASSERT_TRUE(r.Ok) << job.Name << ", " << way.Helpers << " helpers: " << r.Error.toStdString();
            ASSERT_EQ(pages.size(), alone.size());
            for (size_t p = 0; p < pages.size(); ++p)
                EXPECT_TRUE(pages[p].Image() == alone[p].Image())
                    << job.Name << ", " << way.Helpers << " helpers, " << way.Bytes << " bytes ahead, sheet " << p;
        }
    }
}

// A stop is heard between two pictures the job's thread makes, not only between bands: asked
// while the pictures of the first band are being made (the third look, after the run's start and
// the band's), the run ends before that band is handed out, cancelled, without an error, whether
// the job's thread makes every picture or helpers are idle for want of budget.
TEST(DrawEntries, StopHeardBetweenPicturesOfOneBand)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<TJobEntry> entries;
    std::vector<QSize> sizes;
    ASSERT_NO_FATAL_FAILURE(TwelvePictures(dir, entries, sizes));
    TContactSheetChoice contact;
    contact.Columns = 3;
    contact.Rows = 3;
    const TEntriesPlan plan = PlanEntrySheets(SmallSheet(), entries, sizes, contact);
    ASSERT_TRUE(plan.Drawable) << plan.Problem.toStdString();
    for (const TCopiesAhead way : {TCopiesAhead{0, qint64(64) << 20}, TCopiesAhead{2, 1}}) {
        int looks = 0;
        TDrawPagesCallbacks callbacks;
        callbacks.Stopped = [&looks] { return ++looks > 2; };
        TCountingSink sink;
        const TDrawEntriesResult r = RunDrawEntries(plan, SmallSheet(), entries, sink, callbacks, way);
        EXPECT_TRUE(r.Stopped) << way.Helpers << " helpers";
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
        EXPECT_EQ(sink.Bands, 0) << way.Helpers << " helpers";
        EXPECT_EQ(sink.Pages, 0);
        EXPECT_EQ(sink.Ended, TJobEnd::Cancelled);
    }
}
