#pragma once

#include "support/Geometry.h"

#include <QImage>

#include <cstdint>

// How a bitmap's pixels combine with what they are drawn onto.
enum TDrawMode : uint8_t {
    dmOpaque, // pixels replace the destination, alpha included
    dmBlend,  // pixels are blended over the destination by their alpha
};

// How a bitmap is sampled when it is drawn at another size.
enum class TResampler : uint8_t {
    Nearest, // nearest neighbour: fast, blocky
    Linear,  // bilinear when enlarging; a triangle filter over the source area when shrinking
    Lanczos, // bilinear when enlarging; Lanczos-3 when shrinking: as free of aliasing, keeps the
             // detail a triangle filter blurs (the preview copy of a photo)
};

// The instruction sets the linear and Lanczos drawing can run on; every one gives the same
// pixels. The best the processor has is used unless another is set (tests compare them). The
// TIFF writer's row differencing follows the same choice (AVX2 or plain).
enum class TResampleSimd : uint8_t { Plain, Sse2, Avx2 };
// Draws (and differences TIFF rows) with Level from now on; false, and nothing changes, when the
// build or the processor lacks it.
bool SetResampleSimd(TResampleSimd Level);
TResampleSimd ResampleSimd();

// 32-bit ARGB bitmap (alpha in the top byte, not premultiplied) with the drawing operations
// the layout needs. Copies share the pixel buffer until one of them writes, so handing a
// sheet or a picture around is cheap.
class TBitmap32
{
public:
    TBitmap32() = default;
    TBitmap32(int width, int height, uint32_t fill = 0);
    // Takes over a picture in any format; the pixels are converted to ARGB32, in place when the
    // picture is handed over (moved) and has 32 bits a pixel, so a large one is never held twice.
    explicit TBitmap32(QImage image);

    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    bool Empty() const { return FImage.isNull(); }
    TRect BoundsRect() const { return {0, 0, Width(), Height()}; }

    // New size with every pixel 0 (transparent black); 0 × 0 (or a side below 1) empties it.
    void SetSize(int width, int height);
    void Clear(uint32_t color);

    uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, uint32_t color);
    const uint32_t *ScanLine(int y) const;
    uint32_t *ScanLine(int y);

    // Draws the Src part of Source stretched into Dst of this bitmap, sampled with Source's
    // resampler and combined by Source's draw mode. Dst may reach beyond this bitmap: what
    // falls outside is clipped. Src is clipped to Source's bounds.
    void Draw(const TRect &Dst, const TRect &Src, const TBitmap32 &Source);
    // Draws as Draw would from Source turned by 90° clockwise (its top becomes its right side),
    // pixel for pixel, without making the turned copy: Src is in the turned picture's
    // coordinates. Keeps a large picture from being held twice when some cells show it turned.
    void DrawTurned(const TRect &Dst, const TRect &Src, const TBitmap32 &Source);
    // Draws as Draw would from a picture of PictureSize of which Rows holds only the rows from
    // RowsTop on (with Rows' resampler and draw mode), pixel for pixel: a picture that comes a
    // band of rows at a time is drawn without ever being whole. Rows must hold every row that
    // SourceRows names for the visible rows of Dst.
    void DrawRows(const TRect &Dst, const TRect &Src, const TBitmap32 &Rows, int RowsTop, QSize PictureSize);
    // The picture rows [*First, *Last) that drawing rows [Top, Bottom) of Dst from Src of a
    // picture of PictureSize reads with Resampler (Draw's maps and taps); an empty span when
    // those rows miss Dst.
    static void SourceRows(const TRect &Dst, const TRect &Src, QSize PictureSize, TResampler Resampler, int Top,
                           int Bottom, int *First, int *Last);

    // One-pixel line without antialiasing from the rounded end points, last point not set,
    // clipped to the bitmap. The points are put in order first, so a line is drawn from its
    // smaller to its larger coordinate whichever way it was given. Top: the row of the line's
    // coordinates that this bitmap's first row shows (a band of a larger sheet); the points are
    // rounded where they lie, so a band gets exactly the pixels the whole sheet would.
    void LineFSP(double X1, double Y1, double X2, double Y2, uint32_t Color, int Top = 0);

    // True when every pixel has alpha 255 (an empty bitmap counts as opaque).
    bool IsOpaque() const;

    // The pixels as a Qt image (Format_ARGB32). Shares the buffer.
    const QImage &Image() const { return FImage; }

    TDrawMode DrawMode = dmOpaque;
    TResampler Resampler = TResampler::Nearest;

private:
    void DrawFrom(const TRect &Dst, const TRect &Src, const TBitmap32 &Source, bool Turned, int RowsTop = 0,
                  QSize PictureSize = QSize());

    QImage FImage;
};
