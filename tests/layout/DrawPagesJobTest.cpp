#include "layout/DrawPagesJob.h"
#include "imaging/ParallelBands.h"
#include "layout/PictureStamp.h"
#include "layout/SheetRenderer.h"
#include "support/Logs.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

constexpr uint32_t Blue = 0xFF2040C0u;
constexpr uint32_t Green = 0xFF00FF00u;

TPageFormat PixelFormat(int width, int height)
{
    TPageFormat f;
    f.PageUnits = puPx;
    f.PageWidth = width;
    f.PageHeight = height;
    return f;
}

// At 254 dpi one millimetre is ten pixels, which keeps the expected coordinates readable.
TLayoutSettings Settings(const TPageFormat &format, double marginsMm, double spacingMm, int pw, int ph, int placement,
                         int copies, int markers = 0, TDrawPagesMode mode = dpSave)
{
    TLayoutSettings s;
    s.Format = format;
    s.Dpi = 254;
    s.Orientation = TOrientation::Portrait;
    s.MarginLeft = s.MarginTop = s.MarginRight = s.MarginBottom = {marginsMm, 0};
    s.Spacing = spacingMm;
    s.PictureWidth = pw;
    s.PictureHeight = ph;
    s.Placement = static_cast<TPlacement>(placement); // the dialog's list numbers
    s.Copies = copies;
    s.MarkerStyle = static_cast<TMarkerStyle>(markers);
    s.Mode = mode;
    s.ScreenWidth = 1920;
    return s;
}

TBitmap32 Solid(int w, int h, uint32_t color)
{
    TBitmap32 b(w, h, color);
    b.DrawMode = dmBlend;
    return b;
}

// A picture with detail and partly transparent areas, so resampling and blending both show.
TBitmap32 Pattern(int w, int h)
{
    TBitmap32 b(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t a = (x + y) % 5 == 0 ? 0u : (x * 7 + y * 3) % 2 ? 255u : 90u;
            b.SetPixel(x, y, (a << 24) | (static_cast<uint32_t>(x * 37 % 256) << 16) | (static_cast<uint32_t>(y * 53 % 256) << 8) | 0x40u);
        }
    b.DrawMode = dmBlend;
    return b;
}

struct TPage
{
    TBitmap32 Sheet;
    bool Same;
    bool Final;
};

// Keeps what the job hands to its output: the sheets, gathered whole by the preview's sink.
class TRecordingSink : public TPreviewSink
{
public:
    TRecordingSink() : TPreviewSink(Sheets) {}
    bool Open(const TSheetJobInfo &Info) override
    {
        ++Opens;
        this->Info = Info;
        return TPreviewSink::Open(Info) && !FailOpen;
    }
    bool BeginPage(const TSheetPage &Page) override
    {
        FFinal = Page.Final;
        return TPreviewSink::BeginPage(Page);
    }
    bool EndPage() override { return TPreviewSink::EndPage() && Record(false, FFinal); }
    bool RepeatPage(bool Final) override { return TPreviewSink::RepeatPage(Final) && Record(true, Final); }
    bool Finish(TJobEnd End) override
    {
        Finishes.push_back(End);
        return TPreviewSink::Finish(End);
    }

    bool FailOpen = false;
    int FailPageAt = 0;
    int Opens = 0;
    TSheetJobInfo Info;
    std::vector<TPage> Pages;
    std::vector<TJobEnd> Finishes;

private:
    bool Record(bool Same, bool Final)
    {
        Pages.push_back({Sheets.back(), Same, Final});
        if (FailPageAt == static_cast<int>(Pages.size())) {
            FError = TJobError::OfWords(QStringLiteral("disk full"));
            return false;
        }
        return true;
    }
    TBitmaps Sheets;
    bool FFinal = false;
};

// A half-open box of pixels, x in [X0, X1), y in [Y0, Y1).
struct TBox
{
    int X0, X1, Y0, Y1;
    bool Contains(int x, int y) const { return x >= X0 && x < X1 && y >= Y0 && y < Y1; }
};

// Every pixel of the sheet: the copy colour inside the copies, black on the expected marker
// pixels, white everywhere else. Reports the first few differences.
void ExpectSheet(const TBitmap32 &sheet, const std::vector<TRect> &copies, uint32_t copyColor, const std::vector<TBox> &black)
{
    int errors = 0;
    for (int y = 0; y < sheet.Height() && errors < 8; ++y)
        for (int x = 0; x < sheet.Width() && errors < 8; ++x) {
            uint32_t want = SheetWhite;
            for (const TBox &b : black)
                if (b.Contains(x, y))
                    want = MarkerBlack;
            for (const TRect &c : copies)
                if (x >= c.Left && x < c.Right && y >= c.Top && y < c.Bottom)
                    want = copyColor;
            if (sheet.Pixel(x, y) != want) {
                ++errors;
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << sheet.Pixel(x, y) << ", expected " << want;
            }
        }
}

TBox HLine(int y, int x0, int x1)
{
    return {x0, x1, y, y + 1};
}
TBox VLine(int x, int y0, int y1)
{
    return {x, x + 1, y0, y1};
}

TDrawPagesResult RunPreview(const TLayoutSettings &s, const TPictureSource &source, TBitmaps &pages)
{
    TPreviewSink sink(pages);
    return RunDrawPages(s, source, sink);
}

TDrawPagesResult Save(const TLayoutSettings &s, const TBitmap32 &picture, TRecordingSink &sink, const TDrawPagesCallbacks &cb = {})
{
    TPictureSource source;
    source.Full = &picture;
    return RunDrawPages(s, source, sink, cb);
}

// 400 × 300 sheet, margins 60, spacing 10, copies 80 × 70: a grid of 3 columns and 2 rows with
// cells at x 60, 150, 240 and y 60, 140; marker length 50.
std::vector<TRect> GridCells(int count)
{
    std::vector<TRect> cells;
    for (int i = 0; i < count; ++i)
        cells.push_back({60 + 90 * (i % 3), 60 + 80 * (i / 3), 140 + 90 * (i % 3), 130 + 80 * (i / 3)});
    return cells;
}

struct TMarkerCase
{
    const char *name;
    TLayoutSettings settings;
    std::vector<TRect> copies;
    std::vector<TBox> black;
};

TEST(SheetRendering, CopiesAndMarkersLandOnExactPixels)
{
    const TMarkerCase cases[] = {
        {"normal marks on a 3 x 2 grid: only the outer sides of the block",
         Settings(PixelFormat(400, 300), 6, 1, 80, 70, 0, 6, 1),
         GridCells(6),
         {// top-left copy: left of both left corners, above both top corners
          HLine(59, 10, 60), VLine(59, 10, 60), VLine(140, 10, 60), HLine(130, 10, 60),
          // middle of the top row: only above its two top corners
          VLine(149, 10, 60), VLine(230, 10, 60),
          // top-right copy
          VLine(239, 10, 60), HLine(59, 320, 370), VLine(320, 10, 60), HLine(130, 320, 370),
          // bottom row
          HLine(139, 10, 60), HLine(210, 10, 60), VLine(59, 210, 260), VLine(140, 210, 260),
          VLine(149, 210, 260), VLine(230, 210, 260),
          HLine(139, 320, 370), HLine(210, 320, 370), VLine(239, 210, 260), VLine(320, 210, 260)}},
        {"normal marks on one centred copy: all eight",
         Settings(PixelFormat(400, 300), 0, 1, 80, 70, 4, 1, 1),
         {{160, 115, 240, 185}},
         {HLine(114, 110, 160), VLine(159, 65, 115), HLine(114, 240, 290), VLine(240, 65, 115),
          HLine(185, 110, 160), VLine(159, 185, 235), HLine(185, 240, 290), VLine(240, 185, 235)}},
        {"lines with spacing 0: the outline one pixel outside the copy, corners left out",
         Settings(PixelFormat(400, 300), 6, 0, 80, 70, 0, 1, 3),
         {{60, 60, 140, 130}},
         {HLine(59, 60, 140), HLine(130, 60, 140), VLine(59, 60, 130), VLine(140, 60, 130)}},
        {"lines with spacing: edges extended into the gaps, meeting between copies",
         Settings(PixelFormat(400, 300), 6, 1, 80, 70, 0, 2, 3),
         GridCells(2),
         {HLine(59, 50, 240), HLine(130, 50, 240), VLine(59, 50, 140), VLine(140, 50, 140),
          VLine(149, 50, 140), VLine(230, 50, 140)}},
        {"crosses at the sheet's corner are clipped",
         Settings(PixelFormat(400, 300), 0, 0, 80, 70, 0, 1, 2),
         {{0, 0, 80, 70}},
         {VLine(80, 0, 17), HLine(70, 0, 17), HLine(70, 63, 97), VLine(80, 53, 87)}},
        {"no markers", Settings(PixelFormat(400, 300), 6, 1, 80, 70, 0, 6, 0), GridCells(6), {}},
        {"unknown marker style draws nothing", Settings(PixelFormat(400, 300), 6, 1, 80, 70, 0, 6, 7), GridCells(6), {}},
    };
    const TBitmap32 picture = Solid(80, 70, Blue);
    for (const TMarkerCase &c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingSink sink;
        const TDrawPagesResult r = Save(c.settings, picture, sink);
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
        ASSERT_EQ(sink.Pages.size(), 1u);
        ASSERT_EQ(sink.Pages[0].Sheet.Width(), 400);
        ASSERT_EQ(sink.Pages[0].Sheet.Height(), 300);
        ExpectSheet(sink.Pages[0].Sheet, c.copies, Blue, c.black);
    }
}

TEST(SheetRendering, SevenCopiesOnTwoByTwoLeaveTheLastCellWhite)
{
    TRecordingSink sink;
    const TDrawPagesResult r = Save(Settings(PixelFormat(200, 200), 0, 0, 100, 100, 0, 7), Solid(100, 100, Blue), sink);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.CopiesLaidOut, 7);
    ASSERT_EQ(sink.Pages.size(), 2u);
    EXPECT_EQ(sink.Info.SheetCount, 2);
    EXPECT_FALSE(sink.Pages[0].Final);
    EXPECT_TRUE(sink.Pages[1].Final);
    EXPECT_FALSE(sink.Pages[1].Same);
    ExpectSheet(sink.Pages[0].Sheet, {{0, 0, 200, 200}}, Blue, {});
    ExpectSheet(sink.Pages[1].Sheet, {{0, 0, 200, 100}, {0, 100, 100, 200}}, Blue, {});
    EXPECT_EQ(sink.Finishes, std::vector<TJobEnd>{TJobEnd::Completed});
}

TEST(SheetRendering, TransparentPictureShowsTheSheetWhite)
{
    // Left half fully transparent red, right half opaque green, read from a PNG file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(40, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixel(x, y, x < 20 ? 0x00FF0000u : Green);
    const QString path = dir.filePath(QStringLiteral("alpha.png"));
    ASSERT_TRUE(image.save(path));

    for (int placement : {0, 2}) {
        SCOPED_TRACE(placement);
        TRecordingSink sink;
        TPictureSource source;
        source.Path = path;
        const TDrawPagesResult r = RunDrawPages(Settings(PixelFormat(100, 100), 0, 0, 40, 20, placement, 1), source, sink);
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
        ASSERT_EQ(sink.Pages.size(), 1u);
        const TBitmap32 &sheet = sink.Pages[0].Sheet;
        // Natural size at the corner, or enlarged to 100 × 50 in the middle.
        const TRect cell = placement == 0 ? TRect{0, 0, 40, 20} : TRect{0, 25, 100, 75};
        EXPECT_EQ(r.Geometry.First, cell);
        const int midY = (cell.Top + cell.Bottom) / 2;
        EXPECT_EQ(sheet.Pixel(cell.Left + 2, midY), SheetWhite);
        EXPECT_EQ(sheet.Pixel(cell.Left + cell.Width() * 2 / 5, midY), SheetWhite);
        EXPECT_EQ(sheet.Pixel(cell.Right - 2, midY), Green);
        EXPECT_EQ(sheet.Pixel(cell.Left + cell.Width() * 3 / 5, midY), Green);
        EXPECT_TRUE(sheet.IsOpaque());
    }
}

TEST(SheetRendering, FillCropsTheMiddleOfTheSource)
{
    // A landscape picture, left third red, middle third green, right third blue, filling a
    // square area: the crop keeps the middle, so the left and right colours barely show.
    TBitmap32 picture(300, 100, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            picture.SetPixel(x, y, x < 100 ? 0xFFFF0000u : x < 200 ? Green : 0xFF0000FFu);
    picture.DrawMode = dmBlend;
    TRecordingSink sink;
    const TDrawPagesResult r = Save(Settings(PixelFormat(100, 100), 0, 0, 300, 100, 1, 1), picture, sink);
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(sink.Pages.size(), 1u);
    for (int y : {0, 50, 99})
        for (int x : {1, 50, 98})
            EXPECT_EQ(sink.Pages[0].Sheet.Pixel(x, y), Green) << x << "," << y;
}

// Mean absolute difference of the colour channels of two sheets, in levels; -1 when their sizes differ.
double MeanDifference(const TBitmap32 &a, const TBitmap32 &b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Empty())
        return -1;
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
            for (int shift : {0, 8, 16})
                sum += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
        }
    return sum / (3.0 * a.Width() * a.Height());
}

// A run that loads its picture from the file decodes it no larger than the copies need (three
// eighths of a photo for a small fill); its sheet matches the one drawn from the full decode, and
// the part a copy shows still has at least the cell's pixels. Natural size keeps every pixel.
TEST(DrawPagesJob, PictureLoadedAtTheSizeTheCopiesNeedGivesTheSameSheet)
{
    const struct
    {
        const char *File;
        int Width, Height; // upright
        int SheetWidth, SheetHeight;
        int Placement;
        bool Reduced;
        double MaxDifference; // mean, in levels; a copy mirrored or cropped elsewhere is off by tens
    } cases[] = {
        {"photos/012mp-bus.jpg", 4032, 3024, 1000, 700, 1, true, 1.5},
        {"exif-orientation/Portrait_6.jpg", 1200, 1800, 500, 400, 2, true, 1.5},
        {"exif-orientation/Landscape_8.jpg", 1800, 1200, 700, 500, 3, true, 1.5},
        {"exif-orientation/Landscape_5.jpg", 1800, 1200, 1900, 1300, 0, false, 0},
        {"exif-orientation/Landscape_5.jpg", 1800, 1200, 1900, 1300, 4, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.File);
        SCOPED_TRACE(c.Placement);
        const QString path = TestPaths::Shared(QLatin1String(c.File));
        const TLayoutSettings s =
            Settings(PixelFormat(c.SheetWidth, c.SheetHeight), 0, 0, c.Width, c.Height, c.Placement, 1);
        const TSheetGeometry g = ComputeSheetGeometry(s);
        const TPictureSizeHint need = PictureSizeForCopies(g, c.Width, c.Height);
        EXPECT_EQ(need.AtLeast, c.Reduced);
        if (need.AtLeast) {
            EXPECT_LT(need.Width, c.Width);
            TBitmap32 reduced;
            ASSERT_EQ(LoadPictureToBitmap32(&reduced, path, need), QString());
            EXPECT_LT(reduced.Width(), c.Width);
            const TRect shown = CopySourceRect(reduced, g.Placement, g.First);
            EXPECT_GE(shown.Width(), g.First.Width());
            EXPECT_GE(shown.Height(), g.First.Height());
        }

        TBitmap32 full;
        ASSERT_EQ(LoadPictureToBitmap32(&full, path), QString());
        ASSERT_EQ(full.Width(), c.Width);
        TRecordingSink fromFull, fromFile;
        ASSERT_TRUE(Save(s, full, fromFull).Ok);
        TPictureSource source;
        source.Path = path;
        const TDrawPagesResult r = RunDrawPages(s, source, fromFile);
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
        ASSERT_EQ(fromFull.Pages.size(), 1u);
        ASSERT_EQ(fromFile.Pages.size(), 1u);
        const double diff = MeanDifference(fromFull.Pages[0].Sheet, fromFile.Pages[0].Sheet);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, c.MaxDifference); // not reduced: the same pixels decoded the same way
    }
}

// The sheets a job makes must be exactly those of placing every copy one by one.
TBitmap32 LiteralSheet(const TSheetGeometry &g, const TBitmap32 &picture, int copiesOnSheet)
{
    TBitmap32 sheet = NewBlankSheet(g.SheetWidth, g.SheetHeight);
    for (int i = 0; i < copiesOnSheet; ++i) {
        const int col = i % g.Columns, row = i / g.Columns;
        const TRect cell = g.Cell(col, row);
        DrawCopy(sheet, cell, g.Placement, g.First, picture);
        DrawMarkers(sheet, cell, g.MarkerStyle, {col, row, g.Columns, g.Rows, g.MarkerLength, g.Spacing});
    }
    return sheet;
}

void ExpectSamePixels(const TBitmap32 &a, const TBitmap32 &b)
{
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << "at " << x << "," << y;
}

// The rows where a band edge matters: just above, on and below every copy's edges, through its
// middle, and where its markers end.
std::vector<int> TellingRows(const TSheetGeometry &g, int copies)
{
    std::vector<int> rows;
    for (int i = 0; i < copies; ++i) {
        const TRect cell = g.Cell(i % g.Columns, i / g.Columns);
        for (int y : {cell.Top - g.MarkerLength, cell.Top - g.MarkerLength / 3, cell.Top - 1, cell.Top, cell.Top + 1,
                      (cell.Top + cell.Bottom) / 2, cell.Bottom - 1, cell.Bottom, cell.Bottom + 1,
                      cell.Bottom + g.MarkerLength / 3, cell.Bottom + g.MarkerLength})
            if (y > 0 && y < g.SheetHeight)
                rows.push_back(y);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The sheet put together from bands that end at Cuts (and at its bottom).
TBitmap32 SheetFromBands(const TSheetGeometry &g, int copies, const TCopySource &source, std::vector<int> cuts)
{
    TBitmap32 sheet(g.SheetWidth, g.SheetHeight, 0);
    cuts.push_back(g.SheetHeight);
    int top = 0;
    for (const int cut : cuts) {
        if (cut <= top)
            continue;
        TBitmap32 band = NewSheetBand(g.SheetWidth, cut - top);
        band.Clear(0x12345678u); // whatever the band held before must not show
        DrawSheetBand(band, top, g, copies, source);
        for (int y = 0; y < band.Height(); ++y)
            std::copy_n(band.ScanLine(y), g.SheetWidth, sheet.ScanLine(top + y));
        top = cut;
    }
    return sheet;
}

std::vector<int> EveryRows(int step, int height)
{
    std::vector<int> cuts;
    for (int y = step; y < height; y += step)
        cuts.push_back(y);
    return cuts;
}

// A sheet drawn in bands is the sheet drawn whole, pixel for pixel, wherever the band edges fall:
// every placement, marker style and orientation; copies and crop marks cut by band edges; the
// picture resampled for every band, or copied from the copy resampled once.
TEST(SheetRendering, BandsGiveExactlyTheWholeSheet)
{
    // Two pictures on a paper with margins and a spacing smaller than the markers: top-left
    // makes a grid of copies reduced to fit the height (two columns) from the tall one, and a
    // grid of natural-size copies (two by four) from the small one.
    int layouts = 0;
    for (const TBitmap32 &picture : {Pattern(100, 400), Pattern(90, 60)})
    for (int placement = 0; placement <= 4; ++placement)
        for (int markers = 0; markers <= 3; ++markers)
            for (TOrientation orientation : {TOrientation::Portrait, TOrientation::Landscape}) {
                TLayoutSettings s = Settings(PixelFormat(230, 330), 1.5, 0.7, picture.Width(), picture.Height(),
                                             placement, 5, markers);
                s.Orientation = orientation;
                const TSheetGeometry g = ComputeSheetGeometry(s);
                ASSERT_TRUE(g.Drawable);
                SCOPED_TRACE(testing::Message() << "picture " << picture.Width() << " x " << picture.Height()
                                                << " placement " << placement << " markers " << markers
                                                << " landscape " << (orientation == TOrientation::Landscape));
                const int copies = std::min(g.Copies, g.CopiesPerSheet());
                if (placement == 0 && orientation == TOrientation::Portrait) {
                    EXPECT_EQ(g.Columns, 2) << "the layout is meant to show a grid";
                }

                TBitmap32 linear = picture;
                linear.Resampler = TResampler::Linear;
                TBitmap32 nearest = picture;
                nearest.Resampler = TResampler::Nearest;
                // The copy resampled once at the cell size, as a job makes it.
                TBitmap32 cell(g.First.Width(), g.First.Height(), 0);
                TBitmap32 opaque = linear;
                opaque.DrawMode = dmOpaque;
                cell.Draw(cell.BoundsRect(), CopySourceRect(linear, g.Placement, g.First), opaque);
                cell.Resampler = TResampler::Nearest;
                cell.DrawMode = dmBlend;

                const struct
                {
                    const char *Name;
                    const TBitmap32 *Picture;
                    const TBitmap32 *CellCopy;
                } sources[] = {{"linear", &linear, nullptr}, {"nearest", &nearest, nullptr}, {"cell copy", &linear, &cell}};
                for (const auto &source : sources) {
                    SCOPED_TRACE(source.Name);
                    const TBitmap32 whole = LiteralSheet(g, *source.Picture, copies);
                    const TCopySource from{source.Picture, source.CellCopy};
                    for (const std::vector<int> &cuts :
                         {TellingRows(g, copies), EveryRows(1, g.SheetHeight), EveryRows(32, g.SheetHeight)})
                        ExpectSamePixels(SheetFromBands(g, copies, from, cuts), whole);
                }
                ++layouts;
            }
    EXPECT_EQ(layouts, 80);
}

TEST(DrawPagesJob, SheetsMatchCopyByCopyPlacement)
{
    // Area 100 × 300 with a 200 × 100 picture: reduced to 100 × 50 (linear resampling), six per
    // sheet; spacing 0 with lines, so each copy's outline touches the next copy.
    const TBitmap32 picture = Pattern(200, 100);
    for (int style : {3, 1, 2}) {
        SCOPED_TRACE(style);
        const TLayoutSettings s = Settings(PixelFormat(100, 300), 0, 0, 200, 100, 0, 14, style);
        TRecordingSink sink;
        const TDrawPagesResult r = Save(s, picture, sink);
        ASSERT_TRUE(r.Ok);
        ASSERT_EQ(r.Geometry.CopiesPerSheet(), 6);
        ASSERT_EQ(sink.Pages.size(), 3u);
        TBitmap32 linear = picture;
        linear.Resampler = TResampler::Linear;
        const TBitmap32 full = LiteralSheet(r.Geometry, linear, 6);
        ExpectSamePixels(sink.Pages[0].Sheet, full);
        ExpectSamePixels(sink.Pages[1].Sheet, full);
        ExpectSamePixels(sink.Pages[2].Sheet, LiteralSheet(r.Geometry, linear, 2));
        // The second full sheet is the first one again, and says so.
        EXPECT_FALSE(sink.Pages[0].Same);
        EXPECT_TRUE(sink.Pages[1].Same);
        EXPECT_FALSE(sink.Pages[2].Same);
        EXPECT_TRUE(sink.Pages[2].Final);
    }
}

TEST(DrawPagesJob, PreviewSharesFullSheetsAndUsesThePreviewCopy)
{
    // The full picture is 2000 × 1000; the preview draws from its 200 × 100 preview copy.
    const TBitmap32 preview = Pattern(200, 100);
    TLayoutSettings s = Settings(PixelFormat(1000, 3000), 0, 0, 2000, 1000, 0, 14, 3, dpPreview);
    s.ScreenWidth = 100;
    TBitmaps pages{TBitmap32(5, 5, 0)}; // an earlier preview, replaced
    TPictureSource source;
    source.Preview = &preview;
    const TDrawPagesResult r = RunPreview(s, source, pages);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Geometry.SheetWidth, 100);
    EXPECT_EQ(r.Geometry.SheetHeight, 300);
    ASSERT_EQ(r.Geometry.CopiesPerSheet(), 6);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(r.SheetsMade, 3);
    TBitmap32 nearest = preview;
    nearest.Resampler = TResampler::Nearest;
    ExpectSamePixels(pages[0], LiteralSheet(r.Geometry, nearest, 6));
    ExpectSamePixels(pages[2], LiteralSheet(r.Geometry, nearest, 2));
    EXPECT_EQ(pages[0].Image().constBits(), pages[1].Image().constBits());
    EXPECT_NE(pages[1].Image().constBits(), pages[2].Image().constBits());
}

TEST(DrawPagesJob, NinetyNineOneCopySheetsShareOneBuffer)
{
    const TBitmap32 preview = Pattern(80, 60);
    TLayoutSettings s = Settings(PixelFormat(2100, 2970), 10, 5, 800, 600, 2, 99, 1, dpPreview);
    s.ScreenWidth = 210;
    TBitmaps pages;
    TPictureSource source;
    source.Preview = &preview;
    const TDrawPagesResult r = RunPreview(s, source, pages);
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(pages.size(), 99u);
    for (const TBitmap32 &page : pages)
        EXPECT_EQ(page.Image().constBits(), pages[0].Image().constBits());
    TBitmap32 nearest = preview;
    ExpectSamePixels(pages[98], LiteralSheet(r.Geometry, nearest, 1));
}

// Records, in one line of events, each step the job takes with its output and each progress
// report: "p<n>" progress, "B"/"R" a sheet begun (R: a repeat), "b" a band, "E" a sheet ended,
// "F<end>" the finish (c completed, x cancelled, f failed).
class TStepSink : public TRecordingSink
{
public:
    bool BeginPage(const TSheetPage &Page) override
    {
        Events << QStringLiteral("B");
        return TRecordingSink::BeginPage(Page);
    }
    bool RepeatPage(bool Final) override
    {
        Events << QStringLiteral("R");
        return TRecordingSink::RepeatPage(Final);
    }
    bool PageBand(const QImage &Rows) override
    {
        Events << QStringLiteral("b");
        if (BandThrows)
            BandThrows();
        return TRecordingSink::PageBand(Rows);
    }
    bool EndPage() override
    {
        Events << QStringLiteral("E");
        return TRecordingSink::EndPage();
    }
    bool Finish(TJobEnd End) override
    {
        Events << QStringLiteral("F") + QLatin1Char(End == TJobEnd::Completed ? 'c' : End == TJobEnd::Cancelled ? 'x' : 'f');
        return TRecordingSink::Finish(End);
    }
    QStringList Events;
    std::function<void()> BandThrows;
};

// A sheet of 200 × 1100 pixels goes out in bands of 512 rows: 512, 512 and 76 rows. Pictures of
// 200 × 500 at margins and spacing 0 stack two to a sheet (1000 of the 1100 rows), so five
// copies make three sheets: the first drawn, the second a repeat of it, the third (one copy)
// drawn. The work is 3 bands + 1 for the end of each drawn sheet and 1 for the repeat: 9 steps.
TLayoutSettings ThreeSheetJob()
{
    return Settings(PixelFormat(200, 1100), 0, 0, 200, 500, 0, 5);
}

const QString ThreeSheetSteps = QStringLiteral("p0 B b p1 b p2 b p3 E p4 R p5 B b p6 b p7 b p8 E p9");

TEST(DrawPagesJob, ProgressCountsTheBandsAndReachesTheEndWithTheLastSheet)
{
    const TBitmap32 picture = Solid(200, 500, Blue);
    TStepSink sink;
    TDrawPagesCallbacks cb;
    cb.Progress = [&](int max, int pos) {
        EXPECT_EQ(max, 9);
        sink.Events << QStringLiteral("p%1").arg(pos);
    };
    const TDrawPagesResult r = Save(ThreeSheetJob(), picture, sink, cb);
    ASSERT_EQ(r.Geometry.Columns, 1);
    ASSERT_EQ(r.Geometry.Rows, 2);
    ASSERT_EQ(r.Geometry.SheetCount, 3);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(sink.Events.join(QLatin1Char(' ')), ThreeSheetSteps + QStringLiteral(" Fc"));
    EXPECT_EQ(sink.Pages.size(), 3u);
}

// A stop is heard at the next band, wherever it comes: nothing more goes to the output after
// it, the output is abandoned, and the run says it was stopped, not that it failed. The stop is
// asked for at a chosen step of the progress, so the point is exact.
TEST(DrawPagesJob, AStopEndsTheJobAtTheNextBandOfAnySheet)
{
    struct Row
    {
        const char *When;
        int StopAt;         // the progress step at which the user stops
        QString Then;       // what happens with the output after that step
        size_t SheetsEnded; // sheets the output completed
    };
    const Row rows[] = {
        {"before the first band: the output is never opened", 0, QString(), 0},
        {"after the first band of the first sheet", 1, QStringLiteral("Fx"), 0},
        {"after the first band of the last sheet", 6, QStringLiteral("Fx"), 2},
        {"before the last band of the last sheet", 7, QStringLiteral("Fx"), 2},
        {"after the last band of the last sheet, before it is ended", 8, QStringLiteral("Fx"), 2},
        {"after the last sheet, before the output is completed", 9, QStringLiteral("Fx"), 3},
    };
    const TBitmap32 picture = Solid(200, 500, Blue);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.When);
        TStepSink sink;
        bool stop = false;
        TDrawPagesCallbacks cb;
        cb.Progress = [&](int, int pos) {
            EXPECT_FALSE(stop) << "progress after the stop";
            sink.Events << QStringLiteral("p%1").arg(pos);
            if (pos == row.StopAt) {
                stop = true;
                sink.Events << QStringLiteral("|");
            }
        };
        cb.Stopped = [&] { return stop; };
        const TDrawPagesResult r = Save(ThreeSheetJob(), picture, sink, cb);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Stopped);
        EXPECT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
        const QString events = sink.Events.join(QLatin1Char(' '));
        const QString upTo = ThreeSheetSteps.left(ThreeSheetSteps.indexOf(QStringLiteral("p%1").arg(row.StopAt)))
                             + QStringLiteral("p%1 |").arg(row.StopAt);
        EXPECT_EQ(events, (upTo + QLatin1Char(' ') + row.Then).trimmed());
        EXPECT_EQ(sink.Pages.size(), row.SheetsEnded);
        EXPECT_EQ(r.SheetsMade, int(row.SheetsEnded));
        EXPECT_EQ(sink.Opens, row.StopAt == 0 ? 0 : 1);
    }
}

// What the output's work throws, on the job's thread or inside a pool of workers, ends the job
// as a failure with the real reason, and the output is abandoned; the program goes on.
TEST(DrawPagesJob, WhatTheWorkThrowsIsReportedWithItsReason)
{
    struct Row
    {
        const char *What;
        std::function<void()> Throw;
        QStringList Says;
    };
    const Row rows[] = {
        {"memory in a worker", [] { ForEachBand(8, [](int i) { if (i == 5) throw std::bad_alloc(); }); },
         {QStringLiteral("Not enough memory to draw the sheets.")}},
        {"a length in a worker", [] { ForEachBand(8, [](int i) { if (i == 3) throw std::length_error("band 3 too long"); }); },
         {QStringLiteral("std::length_error"), QStringLiteral("band 3 too long")}},
        {"a system error on the job's thread", [] { throw std::system_error(ENOSPC, std::generic_category()); },
         {QStringLiteral("No space left on device")}},
    };
    const TBitmap32 picture = Solid(200, 500, Blue);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.What);
        TStepSink sink;
        int bands = 0;
        sink.BandThrows = [&] {
            if (++bands == 2)
                row.Throw();
        };
        const TDrawPagesResult r = Save(ThreeSheetJob(), picture, sink);
        EXPECT_FALSE(r.Ok);
        EXPECT_FALSE(r.Stopped);
        for (const QString &part : row.Says)
            EXPECT_TRUE(r.Error.contains(part)) << r.Error.toStdString();
        EXPECT_EQ(sink.Events.join(QLatin1Char(' ')), QStringLiteral("B b b Ff"));
        EXPECT_TRUE(sink.Pages.empty());
    }
}

TEST(DrawPagesJob, FailuresAreReportedNotOutput)
{
    const TLayoutSettings s = Settings(PixelFormat(200, 100), 0, 0, 100, 100, 0, 5);
    {
        SCOPED_TRACE("picture file gone");
        TRecordingSink sink;
        TPictureSource source;
        source.Path = QStringLiteral("/nonexistent/picture.png");
        const TDrawPagesResult r = RunDrawPages(s, source, sink);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Error.contains(QStringLiteral("/nonexistent/picture.png")));
        EXPECT_EQ(sink.Opens, 0);
        EXPECT_TRUE(sink.Pages.empty());
    }
    {
        SCOPED_TRACE("output fails on the second sheet");
        TRecordingSink sink;
        sink.FailPageAt = 2;
        const TDrawPagesResult r = Save(s, Solid(100, 100, Blue), sink);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Error, QStringLiteral("disk full"));
        EXPECT_EQ(sink.Pages.size(), 2u);
        EXPECT_EQ(sink.Finishes, std::vector<TJobEnd>{TJobEnd::Failed});
    }
    {
        SCOPED_TRACE("output cannot be opened");
        TRecordingSink sink;
        sink.FailOpen = true;
        const TDrawPagesResult r = Save(s, Solid(100, 100, Blue), sink);
        EXPECT_FALSE(r.Ok);
        EXPECT_FALSE(r.Error.isEmpty());
        EXPECT_TRUE(sink.Pages.empty());
        EXPECT_EQ(sink.Finishes, std::vector<TJobEnd>{TJobEnd::Failed});
    }
}

TEST(DrawPagesJob, UnplaceableLayoutsGiveOneBlankPreviewAndNoOutput)
{
    const TBitmap32 picture = Solid(100, 100, Blue);
    const TLayoutSettings cases[] = {
        Settings(PixelFormat(0, 300), 0, 5, 100, 100, 0, 3),  // format without width
        Settings(PixelFormat(400, 300), 20, 5, 100, 100, 2, 3), // margins eat the width
        Settings(PixelFormat(400, 300), 0, 0, 0, 0, 0, 3),      // empty picture, spacing 0
    };
    for (const TLayoutSettings &c : cases) {
        TLayoutSettings preview = c;
        preview.Mode = dpPreview;
        TBitmaps pages;
        TPictureSource source;
        source.Preview = &picture;
        const TDrawPagesResult r = RunPreview(preview, source, pages);
        EXPECT_TRUE(r.Ok);
        EXPECT_EQ(r.CopiesLaidOut, 0);
        ASSERT_EQ(pages.size(), 1u);
        ExpectSheet(pages[0], {}, Blue, {});

        TRecordingSink sink;
        const TDrawPagesResult saved = Save(c, picture, sink);
        EXPECT_FALSE(saved.Ok);
        EXPECT_FALSE(saved.Error.isEmpty());
        EXPECT_EQ(sink.Opens, 0);
    }
}

TEST(DrawPagesJob, PreviewWithoutPictureStaysWhite)
{
    // The picture could not be loaded: the layout still places its cells, and they stay white.
    TBitmaps pages;
    const TDrawPagesResult r = RunPreview(Settings(PixelFormat(200, 200), 0, 0, 100, 100, 0, 5, 0, dpPreview), {}, pages);
    EXPECT_TRUE(r.Ok);
    ASSERT_EQ(pages.size(), 2u);
    for (const TBitmap32 &page : pages) {
        ASSERT_EQ(page.Width(), 1920);
        ExpectSheet(page, {}, Blue, {});
    }
}

TEST(DrawPagesJob, NoFormatLeavesThePreviewAlone)
{
    TLayoutSettings s = Settings(PixelFormat(400, 300), 0, 5, 100, 100, 0, 3, 0, dpPreview);
    s.Format.reset();
    TBitmaps pages{TBitmap32(3, 3, Blue)};
    const TDrawPagesResult r = RunPreview(s, {}, pages);
    EXPECT_TRUE(r.Ok);
    EXPECT_FALSE(r.Geometry.HasFormat);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Pixel(1, 1), Blue);
}

QStringList LogLines()
{
    QStringList lines;
    for (const QDate &d : {QDate::currentDate().addDays(-1), QDate::currentDate()}) {
        QFile f(LogFileName(d));
        if (f.open(QIODevice::ReadOnly))
            lines += QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'));
    }
    return lines;
}

TEST(DrawPagesJob, WritesItsStepsToTheLog)
{
    // The test's own data folder: start from an empty log.
    QFile::remove(LogFileName(QDate::currentDate()));
    LogEnabled = true;
    TRecordingSink sink;
    TPictureSource source;
    source.Path = QStringLiteral("/nonexistent/picture.png");
    RunDrawPages(Settings(PixelFormat(200, 100), 0, 0, 100, 100, 0, 1), source, sink);
    LogEnabled = false;
    const QStringList lines = LogLines();
    const char *expected[] = {"DrawPages - Start", "DrawPages - 7", "DrawPages OriginalWidth = 100",
                              "DrawPages - 16", "Except Assign orig image", "DrawPages - 19",
                              "DrawPages - final", "DrawPages - end"};
    int at = 0;
    for (const char *e : expected) {
        while (at < lines.size() && !lines[at].trimmed().endsWith(QLatin1String(e)))
            ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << e;
    }
}

// A job checks that the picture it reads is the one laid out: the real decoders, at the reduced
// sizes a job asks for, pass the check; another picture's size and a rewritten file do not.
TEST(PictureStamp, ThePictureAJobReadsIsTheOneLaidOut)
{
    struct TCase
    {
        const char *File;
        int Placement;
        double PaperMm; // a square paper this wide: small ones make the job decode reduced
    };
    const TCase cases[] = {
        {"photos/012mp-bus.jpg", 2, 60},
        {"photos/012mp-bus.jpg", 1, 90},
        {"photos/012mp-bus.jpg", 2, 2000},
        {"exif-orientation/Landscape_6.jpg", 2, 40},
        {"exif-orientation/Portrait_8.jpg", 1, 50},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.File) + " on " + std::to_string(c.PaperMm) + " mm");
        const QString file = TestPaths::Shared(QString::fromLatin1(c.File));
        const QSize laidOut = UprightPictureFileSize(file);
        ASSERT_TRUE(laidOut.isValid());
        TPageFormat paper;
        paper.PageUnits = puMm;
        paper.PageWidth = paper.PageHeight = c.PaperMm;
        const TSheetGeometry g =
            ComputeSheetGeometry(Settings(paper, 5, 0, laidOut.width(), laidOut.height(), c.Placement, 1));
        const TPictureSizeHint hint = PictureSizeForCopies(g, laidOut.width(), laidOut.height());
        TBitmap32 decoded;
        ASSERT_TRUE(LoadPictureToBitmap32(&decoded, file, hint).isEmpty());
        const QSize size(decoded.Width(), decoded.Height());
        EXPECT_TRUE(DecodedAsLaidOut(size, hint, laidOut)) << size.width() << "x" << size.height();
        EXPECT_FALSE(DecodedAsLaidOut(size, hint, laidOut.transposed()));
        EXPECT_FALSE(DecodedAsLaidOut(size, hint, QSize(laidOut.width(), laidOut.height() * 2)));
        EXPECT_TRUE(SamePictureFile(StampPictureFile(file, laidOut), file));
    }
    // A full decode must match exactly.
    EXPECT_FALSE(DecodedAsLaidOut(QSize(4032, 3023), TPictureSizeHint{}, QSize(4032, 3024)));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.png"));
    ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(file));
    const TPictureStamp stamp = StampPictureFile(file, QSize(40, 30));
    EXPECT_TRUE(SamePictureFile(stamp, file));
    // Rewritten with the same bytes count, one second later by its clock: not the file laid out.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray bytes = f.readAll();
        f.seek(0);
        f.write(bytes);
        ASSERT_TRUE(f.flush());
        f.setFileTime(stamp.Modified.addSecs(1), QFileDevice::FileModificationTime);
    }
    EXPECT_FALSE(SamePictureFile(stamp, file));
    QFile::remove(file);
    EXPECT_FALSE(SamePictureFile(stamp, file));
}

} // namespace
