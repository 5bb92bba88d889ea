#include "imaging/Bitmap32.h"
#include "imaging/OrvoImageUtils.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <QTransform>

#include <algorithm>
#include <cstring>

#include <cmath>

namespace {

constexpr uint32_t White = 0xFFFFFFFF;
constexpr uint32_t Black = 0xFF000000;

int CountColour(const TBitmap32 &b, uint32_t colour)
{
    int n = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            n += b.Pixel(x, y) == colour;
    return n;
}

TBitmap32 Checkerboard(int size)
{
    TBitmap32 b(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            b.SetPixel(x, y, (x + y) % 2 ? White : Black);
    return b;
}

} // namespace

TEST(Bitmap32, LinesSetFromSmallerToLargerWithoutTheLastPointAndClip)
{
    struct Row
    {
        double x1, y1, x2, y2;
        int expectedCount;
        int firstX, firstY, lastX, lastY; // the first and last pixel set
    };
    const Row rows[] = {
        {2, 5, 8, 5, 6, 2, 5, 7, 5},     // horizontal: 2..7
        {8, 5, 2, 5, 6, 2, 5, 7, 5},     // given backwards: the same pixels
        {3, 1, 3, 4, 3, 3, 1, 3, 3},     // vertical: rows 1..3
        {-5, 0, 3, 0, 3, 0, 0, 2, 0},    // clipped on the left
        {7, 9, 40, 9, 3, 7, 9, 9, 9},    // clipped on the right (width 10)
        {1.6, 2.4, 4.4, 2.4, 2, 2, 2, 3, 2}, // end points are rounded
        {0, -1, 5, -1, 0, 0, 0, 0, 0},   // entirely outside
        {4, 4, 4, 4, 0, 0, 0, 0, 0},     // a single point is its own last point
    };
    for (const Row &r : rows) {
        TBitmap32 b(10, 10, White);
        b.LineFSP(r.x1, r.y1, r.x2, r.y2, Black);
        EXPECT_EQ(CountColour(b, Black), r.expectedCount) << r.x1 << "," << r.y1 << " -> " << r.x2 << "," << r.y2;
        if (r.expectedCount > 0) {
            EXPECT_EQ(b.Pixel(r.firstX, r.firstY), Black);
            EXPECT_EQ(b.Pixel(r.lastX, r.lastY), Black);
        }
    }
    TBitmap32 diagonal(10, 10, White);
    diagonal.LineFSP(0, 0, 4, 4, Black);
    EXPECT_EQ(CountColour(diagonal, Black), 4);
    EXPECT_EQ(diagonal.Pixel(3, 3), Black);
    EXPECT_EQ(diagonal.Pixel(4, 4), White);
}

TEST(Bitmap32, DrawStretchesIntoTheDestinationAndClips)
{
    TBitmap32 src(2, 2);
    src.SetPixel(0, 0, 0xFFFF0000);
    src.SetPixel(1, 0, 0xFF00FF00);
    src.SetPixel(0, 1, 0xFF0000FF);
    src.SetPixel(1, 1, Black);
    TBitmap32 sheet(10, 10, White);
    sheet.Draw({4, 4, 8, 8}, src.BoundsRect(), src); // nearest, 2x
    EXPECT_EQ(sheet.Pixel(4, 4), 0xFFFF0000u);
    EXPECT_EQ(sheet.Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(sheet.Pixel(6, 4), 0xFF00FF00u);
    EXPECT_EQ(sheet.Pixel(7, 7), Black);
    EXPECT_EQ(sheet.Pixel(3, 4), White);
    EXPECT_EQ(sheet.Pixel(8, 8), White);

    TBitmap32 clipped(4, 4, White);
    clipped.Draw({-2, -2, 2, 2}, src.BoundsRect(), src); // only the bottom-right quarter shows
    EXPECT_EQ(clipped.Pixel(0, 0), Black);
    EXPECT_EQ(clipped.Pixel(1, 1), Black);
    EXPECT_EQ(clipped.Pixel(2, 2), White);
}

TEST(Bitmap32, BlendModeShowsTheSheetThroughTransparentPixels)
{
    TBitmap32 src(2, 1);
    src.SetPixel(0, 0, 0x00000000);  // fully transparent
    src.SetPixel(1, 0, 0x80000000);  // half-transparent black
    src.DrawMode = dmBlend;
    TBitmap32 sheet(2, 1, White);
    sheet.Draw(sheet.BoundsRect(), src.BoundsRect(), src);
    EXPECT_EQ(sheet.Pixel(0, 0), White);
    EXPECT_EQ(sheet.Pixel(1, 0), 0xFF7F7F7Fu);

    src.DrawMode = dmOpaque; // opaque mode copies alpha as it is
    sheet.Draw(sheet.BoundsRect(), src.BoundsRect(), src);
    EXPECT_EQ(sheet.Pixel(0, 0), 0x00000000u);
}

TEST(Bitmap32, LinearShrinkAveragesFinePatternWhereNearestAliases)
{
    TBitmap32 board = Checkerboard(800);
    TBitmap32 linear(100, 100);
    board.Resampler = TResampler::Linear;
    linear.Draw(linear.BoundsRect(), board.BoundsRect(), board);
    TBitmap32 nearest(100, 100);
    board.Resampler = TResampler::Nearest;
    nearest.Draw(nearest.BoundsRect(), board.BoundsRect(), board);

    int worstLinear = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const int grey = linear.Pixel(x, y) & 0xFF;
            worstLinear = std::max(worstLinear, std::abs(grey - 128));
            EXPECT_EQ(linear.Pixel(x, y) >> 24, 255u);
        }
    EXPECT_LE(worstLinear, 3) << "linear shrink must give an even grey";
    // Nearest sampling picks single board pixels: pure black and white, nothing in between.
    EXPECT_EQ(CountColour(nearest, Black) + CountColour(nearest, White), 100 * 100);
}

// Lanczos shrinks without aliasing, as the triangle filter does, but keeps an edge steeper; flat
// areas stay exact and its overshoot is clipped to opaque black and white.
TEST(Bitmap32, LanczosShrinkAveragesFinePatternAndKeepsEdgesSteep)
{
    TBitmap32 board = Checkerboard(800);
    board.Resampler = TResampler::Lanczos;
    TBitmap32 grey(100, 100);
    grey.Draw(grey.BoundsRect(), board.BoundsRect(), board);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_LE(std::abs(int(grey.Pixel(x, y) & 0xFF) - 128), 3) << x << ", " << y;

    TBitmap32 edge(400, 40, Black);
    for (int y = 0; y < 40; ++y)
        for (int x = 200; x < 400; ++x)
            edge.SetPixel(x, y, White);
    const auto steepest = [&](TResampler Resampler, TBitmap32 *Out) {
        edge.Resampler = Resampler;
        Out->Draw(Out->BoundsRect(), edge.BoundsRect(), edge);
        int step = 0;
        for (int x = 1; x < Out->Width(); ++x)
            step = std::max(step, int(Out->Pixel(x, 5) & 0xFF) - int(Out->Pixel(x - 1, 5) & 0xFF));
        return step;
    };
    TBitmap32 linear(100, 10), lanczos(100, 10);
    const int linearStep = steepest(TResampler::Linear, &linear);
    const int lanczosStep = steepest(TResampler::Lanczos, &lanczos);
    EXPECT_GT(lanczosStep, linearStep + 20);
    EXPECT_EQ(lanczos.Pixel(10, 5), Black);
    EXPECT_EQ(lanczos.Pixel(90, 5), White);
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(lanczos.Pixel(x, 5) >> 24, 255u) << x;
}

TEST(Bitmap32, LinearEnlargeInterpolatesAndKeepsEdgesOfUniformAreas)
{
    TBitmap32 src(2, 1);
    src.SetPixel(0, 0, Black);
    src.SetPixel(1, 0, White);
    src.Resampler = TResampler::Linear;
    TBitmap32 big(8, 1);
    big.Draw(big.BoundsRect(), src.BoundsRect(), src);
    EXPECT_EQ(big.Pixel(0, 0), Black);
    EXPECT_EQ(big.Pixel(7, 0), White);
    for (int x = 1; x < 8; ++x)
        EXPECT_GE(big.Pixel(x, 0) & 0xFF, big.Pixel(x - 1, 0) & 0xFF) << "ramp must not fall at " << x;
    const int mid = static_cast<int>(big.Pixel(4, 0) & 0xFF);
    EXPECT_GT(mid, 100);
    EXPECT_LT(mid, 200);
}

TEST(Bitmap32, LinearResamplingDoesNotBleedColourFromTransparentPixels)
{
    // A red opaque pixel next to transparent *green*: the result must stay red, never brownish.
    TBitmap32 src(2, 2);
    src.SetPixel(0, 0, 0xFFFF0000);
    src.SetPixel(1, 0, 0x0000FF00);
    src.SetPixel(0, 1, 0x0000FF00);
    src.SetPixel(1, 1, 0x0000FF00);
    src.Resampler = TResampler::Linear;
    TBitmap32 one(1, 1);
    one.Draw(one.BoundsRect(), src.BoundsRect(), src);
    const uint32_t p = one.Pixel(0, 0);
    EXPECT_NEAR(static_cast<int>(p >> 24), 64, 2);
    EXPECT_EQ((p >> 16) & 0xFF, 255u);
    EXPECT_EQ((p >> 8) & 0xFF, 0u);
}

// A large linear or Lanczos draw runs in bands of rows on several threads; every row must come out
// as it does when the rows are drawn one strip at a time (each strip small enough to be drawn at
// once).
TEST(Bitmap32, LinearDrawInBandsEqualsTheRowsDrawnOneStripAtATime)
{
    for (const TResampler resampler : {TResampler::Linear, TResampler::Lanczos}) {
        SCOPED_TRACE(int(resampler));
        TBitmap32 source = NoiseSheet(1500, 1100, 3);
        source.Resampler = resampler;
        source.DrawMode = dmOpaque;
        const TRect dst{-7, 3, 1013, 745}; // reaches past the left edge: clipped
        TBitmap32 whole(1000, 750, 0xFFFFFFFFu);
        whole.Draw(dst, {20, 10, 1490, 1090}, source);
        for (int top = 0; top < 750; top += 50) {
            TBitmap32 strip(1000, 50, 0xFFFFFFFFu);
            strip.Draw({dst.Left, dst.Top - top, dst.Right, dst.Bottom - top}, {20, 10, 1490, 1090}, source);
            for (int y = 0; y < 50; ++y)
                ASSERT_EQ(std::memcmp(strip.ScanLine(y), whole.ScanLine(top + y), 1000 * sizeof(uint32_t)), 0) << "row " << top + y;
        }
    }
}

// The linear and Lanczos kernels for each instruction set make the same sums in the same order:
// each must give the plain kernel's pixels, byte for byte, for translucent and transparent
// pixels (premultiplied sums, alpha at or under one half), negative Lanczos lobes (clamped
// channels), rows whose width leaves a partial group of columns, outputs with unequal tap
// counts side by side, strong reductions (many taps), enlargements and turned pictures.
TEST(Bitmap32, EveryInstructionSetGivesThePlainKernelsPixels)
{
    TBitmap32 picture = NoiseSheet(203, 157, 5);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const uint32_t alpha = (x / 9 + y / 7) % 4 == 0 ? 0u : (x / 9 + y / 7) % 4 == 1 ? uint32_t(x * 5 + y * 3) % 256u : 255u;
            picture.SetPixel(x, y, (picture.Pixel(x, y) & 0x00FFFFFFu) | alpha << 24);
        }
    const struct
    {
        const char *Name;
        TRect Dst;
        TRect Src;
        bool Turned;
    } cases[] = {
        {"slightly reduced", {-3, 2, 195, 149}, {0, 0, 203, 157}, false},
        {"reduced to a tenth, clipped", {-1, -1, 21, 17}, {0, 0, 203, 157}, false},
        {"reduced a third, part", {5, 7, 77, 60}, {10, 12, 200, 150}, false},
        {"enlarged", {-40, -30, 523, 431}, {3, 4, 150, 120}, false},
        {"enlarged across, reduced down", {1, 1, 251, 99}, {0, 0, 203, 157}, false},
        {"turned, reduced", {2, 3, 150, 199}, {0, 0, 157, 203}, true},
        {"turned, enlarged", {-7, 0, 300, 450}, {20, 30, 140, 190}, true},
    };
    const TResampleSimd kept = ResampleSimd();
    for (const TResampler resampler : {TResampler::Linear, TResampler::Lanczos})
        for (const TDrawMode mode : {dmOpaque, dmBlend})
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << c.Name << ", resampler " << int(resampler) << ", mode " << int(mode));
                picture.Resampler = resampler;
                picture.DrawMode = mode;
                const auto draw = [&] {
                    TBitmap32 sheet(263, 217, 0xC0406080u); // translucent: blending's general case too
                    for (int y = 0; y < 217; y += 2)
                        std::fill_n(sheet.ScanLine(y), 263, 0xFFFFFFFFu);
                    if (c.Turned)
                        sheet.DrawTurned(c.Dst, c.Src, picture);
                    else
                        sheet.Draw(c.Dst, c.Src, picture);
                    return sheet;
                };
                ASSERT_TRUE(SetResampleSimd(TResampleSimd::Plain));
                const TBitmap32 plain = draw();
                for (const TResampleSimd level : {TResampleSimd::Sse2, TResampleSimd::Avx2}) {
                    if (!SetResampleSimd(level))
                        continue; // not on this processor
                    SCOPED_TRACE(testing::Message() << "instruction set " << int(level));
                    const TBitmap32 got = draw();
                    for (int y = 0; y < got.Height(); ++y)
                        ASSERT_EQ(std::memcmp(got.ScanLine(y), plain.ScanLine(y), 263 * sizeof(uint32_t)), 0) << "row " << y;
                }
            }
    SetResampleSimd(kept);
}

TEST(Bitmap32, DrawTurnedTurnsClockwise)
{
    // A B over C D, turned clockwise: C A over D B (the top row becomes the right column).
    const uint32_t A = 0xFF0000AAu, B = 0xFF0000BBu, C = 0xFF0000CCu, D = 0xFF0000DDu;
    TBitmap32 picture(2, 2);
    picture.SetPixel(0, 0, A);
    picture.SetPixel(1, 0, B);
    picture.SetPixel(0, 1, C);
    picture.SetPixel(1, 1, D);
    TBitmap32 out(2, 2, White);
    out.DrawTurned({0, 0, 2, 2}, {0, 0, 2, 2}, picture);
    EXPECT_EQ(out.Pixel(0, 0), C);
    EXPECT_EQ(out.Pixel(1, 0), A);
    EXPECT_EQ(out.Pixel(0, 1), D);
    EXPECT_EQ(out.Pixel(1, 1), B);
    // A 3 × 1 strip becomes a 1 × 3 column, its left end on top.
    TBitmap32 strip(3, 1);
    strip.SetPixel(0, 0, A);
    strip.SetPixel(1, 0, B);
    strip.SetPixel(2, 0, C);
    TBitmap32 column(1, 3, White);
    column.DrawTurned({0, 0, 1, 3}, {0, 0, 1, 3}, strip);
    EXPECT_EQ(column.Pixel(0, 0), A);
    EXPECT_EQ(column.Pixel(0, 2), C);
}

// Drawing through the turn gives the pixels of drawing the picture Qt turned by 90°, for every
// resampler, enlarged, reduced and at the same size, from a part of it, clipped at the edges,
// translucent pixels blended.
TEST(Bitmap32, DrawTurnedEqualsDrawingTheTurnedPicture)
{
    TBitmap32 picture = NoiseSheet(301, 173, 11);
    for (int y = 0; y < picture.Height(); y += 3)
        for (int x = 0; x < picture.Width(); x += 2)
            picture.SetPixel(x, y, (picture.Pixel(x, y) & 0x00FFFFFFu) | (uint32_t((x * 7 + y) % 256) << 24));
    TBitmap32 turned(picture.Image().transformed(QTransform().rotate(90)));
    ASSERT_EQ(turned.Width(), 173);
    ASSERT_EQ(turned.Height(), 301);
    const struct
    {
        const char *Name;
        TRect Dst;
        TRect Src; // in the turned picture
    } cases[] = {
        {"same size", {5, 9, 178, 310}, {0, 0, 173, 301}},
        {"enlarged", {-20, -15, 400, 700}, {0, 0, 173, 301}},
        {"reduced", {3, 4, 60, 100}, {0, 0, 173, 301}},
        {"part, reduced", {0, 0, 41, 90}, {30, 50, 140, 290}},
        {"part, enlarged, clipped below", {10, 200, 330, 900}, {7, 3, 99, 160}},
        {"reaching past the left edge", {-100, 0, 120, 250}, {0, 0, 173, 301}},
    };
    for (const TResampler resampler : {TResampler::Nearest, TResampler::Linear, TResampler::Lanczos})
        for (const TDrawMode mode : {dmOpaque, dmBlend})
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << c.Name << ", resampler " << int(resampler) << ", mode " << int(mode));
                picture.Resampler = turned.Resampler = resampler;
                picture.DrawMode = turned.DrawMode = mode;
                TBitmap32 expected(240, 330, 0xFF406080u);
                expected.Draw(c.Dst, c.Src, turned);
                TBitmap32 got(240, 330, 0xFF406080u);
                got.DrawTurned(c.Dst, c.Src, picture);
                for (int y = 0; y < expected.Height(); ++y)
                    ASSERT_EQ(std::memcmp(got.ScanLine(y), expected.ScanLine(y), 240 * sizeof(uint32_t)), 0) << "row " << y;
            }
}

TEST(Bitmap32, FitRectProportionalExamples)
{
    struct Row
    {
        TRect target;
        int w, h;
        uint8_t ha, va;
        TRect expected;
    };
    const Row rows[] = {
        {{0, 0, 800, 600}, 4000, 3000, 2, 2, {0, 0, 800, 600}},
        {{0, 0, 800, 600}, 3000, 4000, 2, 2, {175, 0, 625, 600}},
        {{0, 0, 800, 600}, 3000, 4000, 0, 0, {0, 0, 450, 600}},
        {{0, 0, 800, 600}, 3000, 4000, 1, 1, {350, 0, 800, 600}},
        {{0, 0, 101, 100}, 2, 1, 2, 2, {0, 25, 101, 75}},
        {{0, 0, 100, 101}, 1, 2, 2, 2, {25, 0, 75, 101}},
        {{10, 20, 110, 220}, 1, 1, 2, 2, {10, 70, 110, 170}},
        {{10, 20, 110, 220}, 0, 0, 0, 1, {10, 20, 110, 220}}, // no picture: target unchanged
        {{0, 0, 800, 600}, 4000, 3000, 1, 1, {0, 0, 800, 600}},
    };
    for (const Row &r : rows) {
        const TRect got = FitRectProportional(r.target, r.w, r.h, r.ha, r.va);
        EXPECT_EQ(got, r.expected) << r.w << "x" << r.h << " align " << int(r.ha) << "," << int(r.va) << " got "
                                   << got.Left << "," << got.Top << "," << got.Right << "," << got.Bottom;
    }
}

TEST(Bitmap32, ResizeBitmap32Sizes)
{
    struct Row
    {
        int w, h, tw, th;
        bool keep;
        int ew, eh;
    };
    const Row rows[] = {
        {4000, 3000, 800, 600, true, 800, 600},
        {3000, 4000, 800, 600, true, 450, 600},
        {3000, 4000, 800, 600, false, 800, 600},
        {0, 0, 600, 800, true, 600, 800},
    };
    for (const Row &r : rows) {
        TBitmap32 b(r.w, r.h, 0xFF336699);
        ASSERT_TRUE(ResizeBitmap32(&b, r.tw, r.th, r.keep));
        EXPECT_EQ(b.Width(), r.ew);
        EXPECT_EQ(b.Height(), r.eh);
        if (r.w > 0) {
            EXPECT_EQ(b.Pixel(b.Width() / 2, b.Height() / 2), 0xFF336699u);
        }
    }
    EXPECT_FALSE(ResizeBitmap32(nullptr, 10, 10, true));

    TBitmap32 same(20, 10, White);
    const qint64 before = same.Image().cacheKey();
    ASSERT_TRUE(ResizeBitmap32(&same, 20, 10, true));
    EXPECT_EQ(same.Image().cacheKey(), before) << "an exact size must leave the bitmap untouched";
}

TEST(Bitmap32, ConversionForWritersKeepsColourAndAlpha)
{
    TBitmap32 b(3, 2, 0x80112233);
    b.SetPixel(2, 1, 0xFF445566);
    const QImage image = Bitmap32ToIEBitmap(b);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), 0x80112233u);
    EXPECT_EQ(image.pixel(2, 1), 0xFF445566u);
}
