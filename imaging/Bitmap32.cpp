#include "imaging/Bitmap32.h"

#include "imaging/ParallelBands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Source-over blending of one non-premultiplied ARGB pixel onto another.
inline uint32_t BlendOver(uint32_t src, uint32_t dst)
{
    const uint32_t sa = src >> 24;
    if (sa == 255)
        return src;
    if (sa == 0)
        return dst;
    const uint32_t da = dst >> 24;
    if (da == 255) {
        // The common case: a picture over an opaque sheet.
        const uint32_t ia = 255 - sa;
        auto channel = [&](int shift) {
            const uint32_t s = (src >> shift) & 0xFF;
            const uint32_t d = (dst >> shift) & 0xFF;
            return ((s * sa + d * ia + 127) / 255) << shift;
        };
        return 0xFF000000u | channel(16) | channel(8) | channel(0);
    }
    // General case with a translucent destination.
    const double a = sa / 255.0;
    const double b = da / 255.0 * (1.0 - a);
    const double outA = a + b;
    auto channel = [&](int shift) {
        const double s = (src >> shift) & 0xFF;
        const double d = (dst >> shift) & 0xFF;
        return static_cast<uint32_t>(std::lround((s * a + d * b) / outA)) << shift;
    };
    return (static_cast<uint32_t>(std::lround(outA * 255.0)) << 24) | channel(16) | channel(8) | channel(0);
}

#ifdef __SSE2__
// A pixel's red, green and blue as floats in lanes 1 to 3, and 1 in lane 0 (where the alpha
// weight itself is summed).
inline __m128 ArgbLanes(uint32_t p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), zero), zero);
    // Lanes B, G, R, A turned to A, R, G, B; then A replaced by 1.
    const __m128 argb = _mm_cvtepi32_ps(_mm_shuffle_epi32(wide, _MM_SHUFFLE(0, 1, 2, 3)));
    return _mm_move_ss(argb, _mm_set_ss(1.0f));
}
#endif

inline void Put(uint32_t *dst, uint32_t src, TDrawMode mode)
{
    *dst = mode == dmBlend ? BlendOver(src, *dst) : src;
}

TRect Intersect(const TRect &a, const TRect &b)
{
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    if (r.IsEmpty())
        return {};
    return r;
}

// Nearest source index for each destination index in [visFrom, visTo), dstStart..dstStart+dstLen
// mapping onto srcStart..srcStart+srcLen, sampled at pixel centres.
std::vector<int> NearestMap(int dstStart, int dstLen, int visFrom, int visTo, int srcStart, int srcLen)
{
    std::vector<int> map(static_cast<size_t>(visTo - visFrom));
    for (int i = visFrom; i < visTo; ++i) {
        const int64_t rel = i - dstStart;
        int64_t s = ((2 * rel + 1) * srcLen) / (2 * static_cast<int64_t>(dstLen));
        s = std::clamp<int64_t>(s, 0, srcLen - 1);
        map[static_cast<size_t>(i - visFrom)] = srcStart + static_cast<int>(s);
    }
    return map;
}

// Filter taps of one axis for linear resampling: bilinear when enlarging, a triangle filter
// stretched over the covered source area when shrinking, so fine detail averages out instead
// of aliasing; with Sharp, a Lanczos-3 filter stretched likewise, which keeps edges crisp.
struct TTaps
{
    std::vector<int> First;   // per destination index: offset into Index/Weight
    std::vector<int> Count;   // per destination index: number of taps
    std::vector<int> Index;   // absolute source indices
    std::vector<float> Weight;
    int MaxCount = 0;
};

// The Lanczos-3 window: sinc(x) sinc(x / 3) within three pixels, 0 beyond.
double Lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

TTaps LinearTaps(int dstStart, int dstLen, int visFrom, int visTo, int srcStart, int srcLen, bool Sharp = false)
{
    TTaps taps;
    const double scale = static_cast<double>(dstLen) / srcLen; // destination pixels per source pixel
    const size_t n = static_cast<size_t>(visTo - visFrom);
    taps.First.resize(n);
    taps.Count.resize(n);
    for (int i = visFrom; i < visTo; ++i) {
        const double rel = i - dstStart + 0.5;
        const size_t k = static_cast<size_t>(i - visFrom);
        taps.First[k] = static_cast<int>(taps.Index.size());
        if (scale >= 1.0) {
            const double centre = rel / scale - 0.5;
            const double base = std::floor(centre);
            const double f = centre - base;
            const int i0 = std::clamp(static_cast<int>(base), 0, srcLen - 1);
            const int i1 = std::clamp(static_cast<int>(base) + 1, 0, srcLen - 1);
            taps.Index.push_back(srcStart + i0);
            taps.Weight.push_back(static_cast<float>(1.0 - f));
            taps.Index.push_back(srcStart + i1);
            taps.Weight.push_back(static_cast<float>(f));
        } else {
            const double support = (Sharp ? 3.0 : 1.0) / scale;
            const double centre = rel / scale;
            const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
            const int hi = std::min(srcLen, static_cast<int>(std::ceil(centre + support)));
            double sum = 0;
            const size_t start = taps.Weight.size();
            for (int j = lo; j < hi; ++j) {
                const double d = (j + 0.5 - centre) * scale;
                const double w = Sharp ? Lanczos3(d) : 1.0 - std::abs(d);
                if (Sharp ? w == 0 : w <= 0)
                    continue;
                taps.Index.push_back(srcStart + j);
                taps.Weight.push_back(static_cast<float>(w));
                sum += w;
            }
            if (sum <= 0) { // cannot happen for a sound size (nor the negative lobes outweigh); keep one tap
                taps.Index.push_back(srcStart + std::clamp(static_cast<int>(centre), 0, srcLen - 1));
                taps.Weight.push_back(1.0f);
                sum = 1.0;
            }
            for (size_t t = start; t < taps.Weight.size(); ++t)
                taps.Weight[t] = static_cast<float>(taps.Weight[t] / sum);
        }
        taps.Count[k] = static_cast<int>(taps.Index.size()) - taps.First[k];
        taps.MaxCount = std::max(taps.MaxCount, taps.Count[k]);
    }
    return taps;
}

} // namespace

TBitmap32::TBitmap32(int width, int height, uint32_t fill)
{
    SetSize(width, height);
    Clear(fill);
}

TBitmap32::TBitmap32(QImage image)
{
    if (image.isNull())
        return;
    image.convertTo(QImage::Format_ARGB32);
    FImage = std::move(image);
}

void TBitmap32::SetSize(int width, int height)
{
    if (width < 1 || height < 1) {
        FImage = QImage();
        return;
    }
    FImage = QImage(width, height, QImage::Format_ARGB32);
    if (FImage.isNull()) // the allocation failed: stay empty rather than pretend
        return;
    FImage.fill(0u);
}

void TBitmap32::Clear(uint32_t color)
{
    if (!FImage.isNull())
        FImage.fill(color);
}

uint32_t TBitmap32::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return 0;
    return ScanLine(y)[x];
}

void TBitmap32::SetPixel(int x, int y, uint32_t color)
{
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return;
    ScanLine(y)[x] = color;
}

const uint32_t *TBitmap32::ScanLine(int y) const
{
    return reinterpret_cast<const uint32_t *>(FImage.constScanLine(y));
}

uint32_t *TBitmap32::ScanLine(int y)
{
    return reinterpret_cast<uint32_t *>(FImage.scanLine(y));
}

bool TBitmap32::IsOpaque() const
{
    const int width = Width(), height = Height();
    for (int y = 0; y < height; ++y) {
        const uint32_t *line = ScanLine(y);
        for (int x = 0; x < width; ++x)
            if ((line[x] >> 24) != 255)
                return false;
    }
    return true;
}

void TBitmap32::Draw(const TRect &Dst, const TRect &Src, const TBitmap32 &Source)
{
    DrawFrom(Dst, Src, Source, false);
}

void TBitmap32::DrawTurned(const TRect &Dst, const TRect &Src, const TBitmap32 &Source)
{
    DrawFrom(Dst, Src, Source, true);
}

// Turned clockwise, the picture's pixel (x, y) lands at (h - 1 - y, x) of a picture h wide: the
// turned picture's row r is the picture's column r read from the bottom up.
void TBitmap32::DrawRows(const TRect &Dst, const TRect &Src, const TBitmap32 &Rows, int RowsTop, QSize PictureSize)
{
    DrawFrom(Dst, Src, Rows, false, RowsTop, PictureSize);
}

void TBitmap32::SourceRows(const TRect &Dst, const TRect &SrcIn, QSize PictureSize, TResampler Resampler, int Top,
                           int Bottom, int *First, int *Last)
{
    *First = *Last = 0;
    const int from = std::max(Top, Dst.Top), to = std::min(Bottom, Dst.Bottom);
    const TRect Src = Intersect(SrcIn, TRect{0, 0, PictureSize.width(), PictureSize.height()});
    if (from >= to || Src.IsEmpty() || Dst.IsEmpty())
        return;
    // The same row maps and taps DrawFrom makes for those rows.
    std::vector<int> rows;
    if ((Src.Width() == Dst.Width() && Src.Height() == Dst.Height()) || Resampler == TResampler::Nearest) {
        rows = NearestMap(Dst.Top, Dst.Height(), from, to, Src.Top, Src.Height());
    } else {
        rows = LinearTaps(Dst.Top, Dst.Height(), from, to, Src.Top, Src.Height(), Resampler == TResampler::Lanczos).Index;
    }
    if (rows.empty())
        return;
    const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
    *First = *lo;
    *Last = *hi + 1;
}

void TBitmap32::DrawFrom(const TRect &Dst, const TRect &SrcIn, const TBitmap32 &SourceIn, bool Turned, int RowsTop,
                         QSize PictureSize)
{
    if (Empty() || SourceIn.Empty() || Dst.IsEmpty())
        return;
    // A window of rows stands for the picture it is part of: the maps and taps are the whole
    // picture's, only the rows are looked up RowsTop further up.
    const TRect bounds = PictureSize.isValid() ? TRect{0, 0, PictureSize.width(), PictureSize.height()}
                         : Turned              ? TRect{0, 0, SourceIn.Height(), SourceIn.Width()}
                                               : SourceIn.BoundsRect();
    const TRect Src = Intersect(SrcIn, bounds);
    const TRect visible = Intersect(Dst, BoundsRect());
    if (Src.IsEmpty() || visible.IsEmpty())
        return;
    // Drawing a bitmap onto itself reads from a snapshot of it.
    const TBitmap32 Source = &SourceIn == this ? TBitmap32(SourceIn.FImage.copy()) : SourceIn;
    const TDrawMode mode = SourceIn.DrawMode;

    const bool sameSize = Src.Width() == Dst.Width() && Src.Height() == Dst.Height();
    if (sameSize || SourceIn.Resampler == TResampler::Nearest) {
        const std::vector<int> xs = NearestMap(Dst.Left, Dst.Width(), visible.Left, visible.Right, Src.Left, Src.Width());
        const std::vector<int> ys = NearestMap(Dst.Top, Dst.Height(), visible.Top, visible.Bottom, Src.Top, Src.Height());
        const int w = visible.Width();
        if (Turned) {
            const int last = Source.Height() - 1;
            for (int y = visible.Top; y < visible.Bottom; ++y) {
                const int column = ys[static_cast<size_t>(y - visible.Top)];
                uint32_t *dst = ScanLine(y) + visible.Left;
                for (int x = 0; x < w; ++x)
                    Put(dst + x, Source.ScanLine(last - xs[static_cast<size_t>(x)])[column], mode);
            }
            return;
        }
        for (int y = visible.Top; y < visible.Bottom; ++y) {
            const uint32_t *src = Source.ScanLine(ys[static_cast<size_t>(y - visible.Top)] - RowsTop);
            uint32_t *dst = ScanLine(y) + visible.Left;
            if (sameSize && mode == dmOpaque) {
                std::memcpy(dst, src + xs[0], static_cast<size_t>(w) * sizeof(uint32_t));
                continue;
            }
            for (int x = 0; x < w; ++x)
                Put(dst + x, src[xs[static_cast<size_t>(x)]], mode);
        }
        return;
    }

    // Linear: separable filtering in premultiplied alpha, the horizontal pass cached for the few
    // source rows the current output row needs. Large areas are drawn in bands of rows on every
    // core, each band with its own cache; the pixels do not depend on the banding.
    const bool sharp = SourceIn.Resampler == TResampler::Lanczos;
    const TTaps tx = LinearTaps(Dst.Left, Dst.Width(), visible.Left, visible.Right, Src.Left, Src.Width(), sharp);
    const TTaps ty = LinearTaps(Dst.Top, Dst.Height(), visible.Top, visible.Bottom, Src.Top, Src.Height(), sharp);
    const int w = visible.Width();
    // The source columns the taps read.
    const auto [txMin, txMax] = std::minmax_element(tx.Index.begin(), tx.Index.end());
    const int txLo = *txMin, txSpan = *txMax - *txMin + 1;
    const int ringSize = ty.MaxCount + 1;
    uchar *const bits = FImage.bits(); // detached here, before any band writes
    const qsizetype stride = FImage.bytesPerLine();

    // Turned: rows of the turned picture are gathered a block at a time, so each row of the
    // picture read for them gives a run of neighbouring pixels instead of one.
    constexpr int TurnedBlock = 16;
    const int turnedWidth = Source.Height();
    const int turnedHeight = Source.Width();

    auto drawRows = [&](int Top, int Bottom) {
        std::vector<float> ring(static_cast<size_t>(ringSize) * static_cast<size_t>(w) * 4);
        std::vector<int> ringRow(static_cast<size_t>(ringSize), -1);
        std::vector<uint32_t> block;
        int blockStart = -1;
        auto sourceRow = [&](int srcRow) -> const uint32_t * {
            if (!Turned)
                return Source.ScanLine(srcRow - RowsTop);
            const int start = srcRow - srcRow % TurnedBlock;
            const size_t blockStride = static_cast<size_t>(turnedWidth);
            if (start != blockStart) {
                blockStart = start;
                block.resize(blockStride * TurnedBlock);
                const int count = std::min(TurnedBlock, turnedHeight - start);
                for (int x = Src.Left; x < Src.Right; ++x) {
                    const uint32_t *from = Source.ScanLine(turnedWidth - 1 - x) + start;
                    for (int k = 0; k < count; ++k)
                        block[static_cast<size_t>(k) * blockStride + static_cast<size_t>(x)] = from[k];
                }
            }
            return block.data() + static_cast<size_t>(srcRow - start) * blockStride;
        };
        // Each source pixel's lanes (1, red, green, blue) and alpha as floats, made once per row
        // rather than once per tap that reads it (neighbouring outputs share most of their taps).
        std::vector<float> lanes(static_cast<size_t>(txSpan) * 4);
        std::vector<float> alphas(static_cast<size_t>(txSpan));
        auto horizontalRow = [&](int srcRow) -> const float * {
            const size_t slot = static_cast<size_t>(srcRow % ringSize);
            float *out = ring.data() + slot * static_cast<size_t>(w) * 4;
            if (ringRow[slot] == srcRow)
                return out;
            ringRow[slot] = srcRow;
            const uint32_t *line = sourceRow(srcRow) + txLo;
            for (int j = 0; j < txSpan; ++j) {
                const uint32_t p = line[j];
                alphas[static_cast<size_t>(j)] = static_cast<float>(p >> 24);
#ifdef __SSE2__
                _mm_storeu_ps(lanes.data() + static_cast<size_t>(j) * 4, ArgbLanes(p));
#else
                float *l = lanes.data() + static_cast<size_t>(j) * 4;
                l[0] = 1.0f;
                l[1] = static_cast<float>((p >> 16) & 0xFF);
                l[2] = static_cast<float>((p >> 8) & 0xFF);
                l[3] = static_cast<float>(p & 0xFF);
#endif
            }
            const int *index = tx.Index.data();
            const float *weight = tx.Weight.data();
            for (int x = 0; x < w; ++x) {
                const int first = tx.First[static_cast<size_t>(x)];
                const int last = first + tx.Count[static_cast<size_t>(x)];
                float *o = out + static_cast<size_t>(x) * 4;
                // The four sums side by side (alpha, red, green, blue): per tap the weight times
                // the pixel's alpha, times each lane, added in tap order from zero.
#ifdef __SSE2__
                __m128 sum = _mm_setzero_ps();
                for (int t = first; t < last; ++t) {
                    const size_t j = static_cast<size_t>(index[t] - txLo);
                    const float wa = weight[t] * alphas[j];
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wa), _mm_loadu_ps(lanes.data() + j * 4)));
                }
                _mm_storeu_ps(o, sum);
#else
                float a = 0, r = 0, g = 0, b = 0;
                for (int t = first; t < last; ++t) {
                    const size_t j = static_cast<size_t>(index[t] - txLo);
                    const float wa = weight[t] * alphas[j];
                    const float *l = lanes.data() + j * 4;
                    a += wa * l[0];
                    r += wa * l[1];
                    g += wa * l[2];
                    b += wa * l[3];
                }
                o[0] = a;
                o[1] = r;
                o[2] = g;
                o[3] = b;
#endif
            }
            return out;
        };

        // Vertical pass: the rows' sums tap by tap over the whole row (the order each pixel's sum
        // is made in stays the same), then each pixel divided out of its alpha.
        std::vector<float> acc(static_cast<size_t>(w) * 4);
        const size_t lanesOfRow = static_cast<size_t>(w) * 4;
        for (int y = Top; y < Bottom; ++y) {
            const size_t k = static_cast<size_t>(y - visible.Top);
            const int first = ty.First[k];
            const int count = ty.Count[k];
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int t = 0; t < count; ++t) {
                const float *p = horizontalRow(ty.Index[static_cast<size_t>(first + t)]);
                const float wt = ty.Weight[static_cast<size_t>(first + t)];
                float *s = acc.data();
#ifdef __SSE2__
                const __m128 wt4 = _mm_set1_ps(wt);
                for (size_t i = 0; i < lanesOfRow; i += 4)
                    _mm_storeu_ps(s + i, _mm_add_ps(_mm_loadu_ps(s + i), _mm_mul_ps(wt4, _mm_loadu_ps(p + i))));
#else
                for (size_t i = 0; i < lanesOfRow; ++i)
                    s[i] += wt * p[i];
#endif
            }
            uint32_t *dst = reinterpret_cast<uint32_t *>(bits + y * stride) + visible.Left;
            for (int x = 0; x < w; ++x) {
                const float *s = acc.data() + static_cast<size_t>(x) * 4;
#ifdef __SSE2__
                const __m128 sum = _mm_loadu_ps(s);
                const float a = _mm_cvtss_f32(sum);
                uint32_t pixel = 0;
                if (a > 0.5f) {
                    // Each channel v / a + 0.5, truncated and clamped to 0..255 (saturating packs).
                    const __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(sum, _mm_set1_ps(a)), _mm_set1_ps(0.5f)));
                    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c, c), _mm_setzero_si128());
                    const uint32_t argb = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)); // a/a, r, g, b
                    const uint32_t alpha = static_cast<uint32_t>(std::clamp(static_cast<int>(a + 0.5f), 0, 255));
                    pixel = (alpha << 24) | ((argb >> 8) & 0xFFu) << 16 | ((argb >> 16) & 0xFFu) << 8 | (argb >> 24);
                }
#else
                const float a = s[0];
                uint32_t pixel = 0;
                if (a > 0.5f) {
                    auto channel = [a](float v) {
                        return static_cast<uint32_t>(std::clamp(static_cast<int>(v / a + 0.5f), 0, 255));
                    };
                    const uint32_t alpha = static_cast<uint32_t>(std::clamp(static_cast<int>(a + 0.5f), 0, 255));
                    pixel = (alpha << 24) | (channel(s[1]) << 16) | (channel(s[2]) << 8) | channel(s[3]);
                }
#endif
                Put(dst + x, pixel, mode);
            }
        }
    };

    // Threads pay off only on large areas (a sheet's copy) or many taps (a strong reduction); a
    // small copy is drawn at once.
    constexpr qint64 PixelsPerBand = 1 << 18;
    const int h = visible.Height();
    const qint64 work = qint64(w) * h * std::max(1, (tx.MaxCount + ty.MaxCount) / 8);
    const int bands = int(std::clamp<qint64>(work / PixelsPerBand, 1, qint64(WorkerCount()) * 4));
    if (bands == 1) {
        drawRows(visible.Top, visible.Bottom);
        return;
    }
    ForEachBand(bands, [&](int band) {
        drawRows(visible.Top + int(qint64(h) * band / bands), visible.Top + int(qint64(h) * (band + 1) / bands));
    });
}

void TBitmap32::LineFSP(double X1, double Y1, double X2, double Y2, uint32_t Color, int Top)
{
    if (Empty())
        return;
    int x1 = RoundHalfEven(X1), y1 = RoundHalfEven(Y1);
    int x2 = RoundHalfEven(X2), y2 = RoundHalfEven(Y2);
    // Rows in the line's coordinates: this bitmap shows [Top, Top + Height()).
    const int W = Width(), Y0 = Top, Y1End = Top + Height();

    if (y1 == y2) {
        if (y1 < Y0 || y1 >= Y1End)
            return;
        if (x1 > x2)
            std::swap(x1, x2);
        uint32_t *line = ScanLine(y1 - Top);
        for (int x = std::max(x1, 0); x < std::min(x2, W); ++x)
            line[x] = Color;
        return;
    }
    if (x1 == x2) {
        if (x1 < 0 || x1 >= W)
            return;
        if (y1 > y2)
            std::swap(y1, y2);
        for (int y = std::max(y1, Y0); y < std::min(y2, Y1End); ++y)
            ScanLine(y - Top)[x1] = Color;
        return;
    }

    // Slanted lines (the layout draws none, but the routine stays general): Bresenham along the
    // major axis, from the smaller to the larger coordinate, last point left out.
    const int64_t dx = std::abs(static_cast<int64_t>(x2) - x1);
    const int64_t dy = std::abs(static_cast<int64_t>(y2) - y1);
    if (dx >= dy ? x1 > x2 : y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int64_t steps = std::max(dx, dy);
    if (steps > (int64_t{1} << 24)) // far beyond any sheet: nothing sensible to draw
        return;
    const int sx = x2 > x1 ? 1 : -1;
    const int sy = y2 > y1 ? 1 : -1;
    int64_t err = (dx >= dy ? dx : dy) / 2;
    int64_t x = x1, y = y1;
    for (int64_t i = 0; i < steps; ++i) {
        if (x >= 0 && y >= Y0 && x < W && y < Y1End)
            ScanLine(static_cast<int>(y - Top))[x] = Color;
        if (dx >= dy) {
            x += sx;
            err -= dy;
            if (err < 0) {
                y += sy;
                err += dx;
            }
        } else {
            y += sy;
            err -= dx;
            if (err < 0) {
                x += sx;
                err += dy;
            }
        }
    }
}
