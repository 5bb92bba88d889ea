#include "imaging/Bitmap32.h"

#include "imaging/ParallelBands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVO_RESAMPLE_AVX2 1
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

// ---- The linear and Lanczos kernels -------------------------------------------------------
// Both passes filter in premultiplied alpha. Horizontal: for each output column of a source row,
// four sums (alpha, red, green, blue) made tap by tap in tap order from zero: wa = weight ×
// the pixel's alpha; alpha += wa; each colour += wa × colour. Vertical: for each output pixel,
// each of these sums over the rows' taps in tap order from zero: sum += weight × row sum; then
// where the alpha sum is above 0.5, each colour sum divided by it, + 0.5, truncated and clamped
// to 0..255, and the alpha sum + 0.5 likewise; where it is not, transparent black.
// The plain, SSE2 and AVX2 kernels make the same float products and sums in the same order,
// each rounded on its own (no fused multiply-add: the AVX2 target leaves FMA out), so all give
// the same pixels, and the ones drawn before they existed.

// Output columns are handled eight at a time: a group's sums are four planes of eight floats
// (alpha, red, green, blue).
constexpr int GroupLanes = 8;
constexpr size_t GroupFloats = 4 * GroupLanes;

// The horizontal taps laid out for the kernels: each group has as many slots as its output with
// the most taps, slot s holding tap s of each of its eight outputs (a source column and its
// weight). An output with fewer taps, or past the row's end in the last group, gets taps of
// weight 0 on a column it reads anyway: such a tap adds +0, and a sum made from +0 by rounding
// to nearest is never -0, so the padded sums are the same floats.
struct TTapGroups
{
    int Groups = 0;
    std::vector<int> Slots;      // per group
    std::vector<size_t> Start;   // per group: its first value in Index and Weight
    std::vector<int32_t> Index;  // absolute source columns, GroupLanes a slot
    std::vector<float> Weight;
    // Where all the columns a group reads lie within sixteen pixels of the row, the AVX2 kernel
    // loads those sixteen once (from Base) and picks each slot's eight from them (Pick: the
    // column's place in its half of the sixteen in the low three bits, the upper half marked by
    // the top bit) rather than gathering them one by one. Per group: Near, whether it does; Base.
    std::vector<int32_t> Base;
    std::vector<int32_t> Pick;
    std::vector<uint8_t> Near;
};

// RowWidth: the pixels of each source row there are to read, column 0 on.
TTapGroups GroupTaps(const TTaps &taps, int width, int RowWidth)
{
    TTapGroups groups;
    groups.Groups = (width + GroupLanes - 1) / GroupLanes;
    groups.Slots.resize(static_cast<size_t>(groups.Groups));
    groups.Start.resize(static_cast<size_t>(groups.Groups));
    size_t values = 0;
    for (int g = 0; g < groups.Groups; ++g) {
        int most = 1;
        for (int x = g * GroupLanes; x < std::min(width, (g + 1) * GroupLanes); ++x)
            most = std::max(most, taps.Count[static_cast<size_t>(x)]);
        groups.Slots[static_cast<size_t>(g)] = most;
        groups.Start[static_cast<size_t>(g)] = values;
        values += static_cast<size_t>(most) * GroupLanes;
    }
    groups.Index.assign(values, taps.Index[0]);
    groups.Weight.assign(values, 0.0f);
    for (int x = 0; x < width; ++x) {
        const size_t g = static_cast<size_t>(x / GroupLanes);
        const size_t first = static_cast<size_t>(taps.First[static_cast<size_t>(x)]);
        const int count = taps.Count[static_cast<size_t>(x)];
        size_t at = groups.Start[g] + static_cast<size_t>(x % GroupLanes);
        for (int s = 0; s < groups.Slots[g]; ++s, at += GroupLanes) {
            const size_t t = first + static_cast<size_t>(std::min(s, count - 1));
            groups.Index[at] = taps.Index[t];
            if (s < count)
                groups.Weight[at] = taps.Weight[t];
        }
    }
    constexpr int Window = 2 * GroupLanes;
    groups.Base.assign(static_cast<size_t>(groups.Groups), 0);
    groups.Pick.assign(values, 0);
    groups.Near.assign(static_cast<size_t>(groups.Groups), 0);
    if (RowWidth < Window)
        return groups;
    for (int g = 0; g < groups.Groups; ++g) {
        const auto from = groups.Index.begin() + static_cast<std::ptrdiff_t>(groups.Start[static_cast<size_t>(g)]);
        const auto to = from + static_cast<std::ptrdiff_t>(groups.Slots[static_cast<size_t>(g)]) * GroupLanes;
        const auto [lo, hi] = std::minmax_element(from, to);
        if (*hi - *lo >= Window)
            continue;
        // The sixteen pixels end within the row.
        const int base = std::min(*lo, RowWidth - Window);
        groups.Near[static_cast<size_t>(g)] = 1;
        groups.Base[static_cast<size_t>(g)] = base;
        for (auto i = from; i != to; ++i) {
            const int offset = *i - base;
            groups.Pick[static_cast<size_t>(i - groups.Index.begin())] =
                static_cast<int32_t>(static_cast<uint32_t>(offset % GroupLanes) | (offset >= GroupLanes ? 0x80000000u : 0u));
        }
    }
    return groups;
}

// Floats on a 32-byte boundary, for rows of group sums.
class TFloats
{
public:
    explicit TFloats(size_t count) : FStore(count + 8)
    {
        void *p = FStore.data();
        size_t space = FStore.size() * sizeof(float);
        FData = static_cast<float *>(std::align(32, count * sizeof(float), p, space));
    }
    float *Data() { return FData; }

private:
    std::vector<float> FStore;
    float *FData = nullptr;
};

// One pixel from its vertical sums, as the scalar kernel makes it.
inline uint32_t FinishPixel(float a, float r, float g, float b)
{
    if (!(a > 0.5f))
        return 0;
    auto channel = [a](float v) { return static_cast<uint32_t>(std::clamp(static_cast<int>(v / a + 0.5f), 0, 255)); };
    const uint32_t alpha = static_cast<uint32_t>(std::clamp(static_cast<int>(a + 0.5f), 0, 255));
    return (alpha << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Pixels [0, Count) of a group into the row, by the draw mode.
inline void PutGroup(uint32_t *Dst, const uint32_t *Pixels, int Count, TDrawMode Mode)
{
    if (Mode == dmOpaque) {
        std::memcpy(Dst, Pixels, static_cast<size_t>(Count) * sizeof(uint32_t));
        return;
    }
    for (int l = 0; l < Count; ++l)
        Dst[l] = BlendOver(Pixels[l], Dst[l]);
}

// The horizontal pass of one source row (Line: its pixel 0) into a row of group sums.
using THorizontalKernel = void (*)(const uint32_t *Line, const TTapGroups &Taps, float *Out);
// The vertical pass of one output row from the group sums of its Count source rows, weighted by
// Weights, each pixel put into Dst (Width pixels) by Mode.
using TVerticalKernel = void (*)(const float *const *Rows, const float *Weights, int Count, int Width,
                                 uint32_t *Dst, TDrawMode Mode);

void HorizontalPlain(const uint32_t *Line, const TTapGroups &Taps, float *Out)
{
    for (int g = 0; g < Taps.Groups; ++g, Out += GroupFloats) {
        float s[GroupFloats] = {};
        const size_t start = Taps.Start[static_cast<size_t>(g)];
        const int32_t *index = Taps.Index.data() + start;
        const float *weight = Taps.Weight.data() + start;
        for (int slot = 0; slot < Taps.Slots[static_cast<size_t>(g)]; ++slot, index += GroupLanes, weight += GroupLanes)
            for (int l = 0; l < GroupLanes; ++l) {
                const uint32_t p = Line[index[l]];
                const float wa = weight[l] * static_cast<float>(p >> 24);
                s[l] += wa;
                s[GroupLanes + l] += wa * static_cast<float>((p >> 16) & 0xFF);
                s[2 * GroupLanes + l] += wa * static_cast<float>((p >> 8) & 0xFF);
                s[3 * GroupLanes + l] += wa * static_cast<float>(p & 0xFF);
            }
        std::memcpy(Out, s, sizeof s);
    }
}

void VerticalPlain(const float *const *Rows, const float *Weights, int Count, int Width, uint32_t *Dst, TDrawMode Mode)
{
    for (int x = 0; x < Width; x += GroupLanes) {
        const size_t offset = static_cast<size_t>(x / GroupLanes) * GroupFloats;
        float s[GroupFloats] = {};
        for (int t = 0; t < Count; ++t) {
            const float *p = Rows[t] + offset;
            for (size_t i = 0; i < GroupFloats; ++i)
                s[i] += Weights[t] * p[i];
        }
        uint32_t pixels[GroupLanes];
        for (int l = 0; l < GroupLanes; ++l)
            pixels[l] = FinishPixel(s[l], s[GroupLanes + l], s[2 * GroupLanes + l], s[3 * GroupLanes + l]);
        PutGroup(Dst + x, pixels, std::min(GroupLanes, Width - x), Mode);
    }
}

#ifdef __SSE2__
void HorizontalSse2(const uint32_t *Line, const TTapGroups &Taps, float *Out)
{
    const __m128i byte = _mm_set1_epi32(0xFF);
    for (int g = 0; g < Taps.Groups; ++g, Out += GroupFloats) {
        const size_t start = Taps.Start[static_cast<size_t>(g)];
        for (int half = 0; half < GroupLanes; half += 4) {
            const int32_t *index = Taps.Index.data() + start + half;
            const float *weight = Taps.Weight.data() + start + half;
            __m128 a = _mm_setzero_ps(), r = a, gr = a, b = a;
            for (int slot = 0; slot < Taps.Slots[static_cast<size_t>(g)]; ++slot, index += GroupLanes, weight += GroupLanes) {
                const __m128i p = _mm_set_epi32(static_cast<int>(Line[index[3]]), static_cast<int>(Line[index[2]]),
                                                static_cast<int>(Line[index[1]]), static_cast<int>(Line[index[0]]));
                const __m128 wa = _mm_mul_ps(_mm_loadu_ps(weight), _mm_cvtepi32_ps(_mm_srli_epi32(p, 24)));
                a = _mm_add_ps(a, wa);
                r = _mm_add_ps(r, _mm_mul_ps(wa, _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 16), byte))));
                gr = _mm_add_ps(gr, _mm_mul_ps(wa, _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 8), byte))));
                b = _mm_add_ps(b, _mm_mul_ps(wa, _mm_cvtepi32_ps(_mm_and_si128(p, byte))));
            }
            _mm_storeu_ps(Out + half, a);
            _mm_storeu_ps(Out + GroupLanes + half, r);
            _mm_storeu_ps(Out + 2 * GroupLanes + half, gr);
            _mm_storeu_ps(Out + 3 * GroupLanes + half, b);
        }
    }
}

// Four pixels from their vertical sums: the saturating packs clamp to 0..255 (and take the
// truncation's answer for a value beyond any int, 0x80000000, to 0).
inline __m128i FinishPixelsSse2(__m128 a, __m128 r, __m128 g, __m128 b)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i ri = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(r, a), half));
    const __m128i gi = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(g, a), half));
    const __m128i bi = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(b, a), half));
    const __m128i ai = _mm_cvttps_epi32(_mm_add_ps(a, half));
    // Bytes r0..r3 g0..g3 b0..b3 a0..a3, then turned to b, g, r, a a pixel.
    const __m128i x = _mm_packus_epi16(_mm_packs_epi32(ri, gi), _mm_packs_epi32(bi, ai));
    const __m128i bg = _mm_unpacklo_epi8(_mm_srli_si128(x, 8), _mm_srli_si128(x, 4));
    const __m128i ra = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 12));
    return _mm_and_si128(_mm_unpacklo_epi16(bg, ra), _mm_castps_si128(_mm_cmpgt_ps(a, half)));
}

void VerticalSse2(const float *const *Rows, const float *Weights, int Count, int Width, uint32_t *Dst, TDrawMode Mode)
{
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (int x = 0; x < Width; x += GroupLanes) {
        const size_t offset = static_cast<size_t>(x / GroupLanes) * GroupFloats;
        __m128 s[8];
        for (__m128 &v : s)
            v = _mm_setzero_ps();
        for (int t = 0; t < Count; ++t) {
            const __m128 wt = _mm_set1_ps(Weights[t]);
            const float *p = Rows[t] + offset;
            for (int i = 0; i < 8; ++i)
                s[i] = _mm_add_ps(s[i], _mm_mul_ps(wt, _mm_loadu_ps(p + 4 * i)));
        }
        const __m128i lo = FinishPixelsSse2(s[0], s[2], s[4], s[6]);
        const __m128i hi = FinishPixelsSse2(s[1], s[3], s[5], s[7]);
        const int count = std::min(GroupLanes, Width - x);
        if (count == GroupLanes
            && (Mode == dmOpaque
                || _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_and_si128(lo, hi), opaque), opaque)) == 0xFFFF)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(Dst + x), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(Dst + x + 4), hi);
            continue;
        }
        alignas(16) uint32_t pixels[GroupLanes];
        _mm_store_si128(reinterpret_cast<__m128i *>(pixels), lo);
        _mm_store_si128(reinterpret_cast<__m128i *>(pixels + 4), hi);
        PutGroup(Dst + x, pixels, count, Mode);
    }
}
#endif

#ifdef ORVO_RESAMPLE_AVX2
__attribute__((target("avx2"))) void HorizontalAvx2(const uint32_t *Line, const TTapGroups &Taps, float *Out)
{
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const int *line = reinterpret_cast<const int *>(Line);
    for (int g = 0; g < Taps.Groups; ++g, Out += GroupFloats) {
        const size_t start = Taps.Start[static_cast<size_t>(g)];
        const int32_t *index = Taps.Index.data() + start;
        const float *weight = Taps.Weight.data() + start;
        __m256 a = _mm256_setzero_ps(), r = a, gr = a, b = a;
        const int slotCount = Taps.Slots[static_cast<size_t>(g)];
        const bool near = Taps.Near[static_cast<size_t>(g)];
        const int32_t *pick = Taps.Pick.data() + start;
        const int *from = line + Taps.Base[static_cast<size_t>(g)];
        const __m256i low = near ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)) : _mm256_setzero_si256();
        const __m256i high = near ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + GroupLanes)) : _mm256_setzero_si256();
        for (int slot = 0; slot < slotCount; ++slot, index += GroupLanes, weight += GroupLanes, pick += GroupLanes) {
            __m256i p;
            if (near) {
                const __m256i places = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pick));
                p = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, places)),
                                                         _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, places)),
                                                         _mm256_castsi256_ps(places)));
            } else {
                p = _mm256_i32gather_epi32(line, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index)), 4);
            }
            const __m256 wa = _mm256_mul_ps(_mm256_loadu_ps(weight), _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 24)));
            a = _mm256_add_ps(a, wa);
            r = _mm256_add_ps(r, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte))));
            gr = _mm256_add_ps(gr, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte))));
            b = _mm256_add_ps(b, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(_mm256_and_si256(p, byte))));
        }
        _mm256_storeu_ps(Out, a);
        _mm256_storeu_ps(Out + GroupLanes, r);
        _mm256_storeu_ps(Out + 2 * GroupLanes, gr);
        _mm256_storeu_ps(Out + 3 * GroupLanes, b);
    }
}

// Truncated to int and clamped to 0..255, as the scalar kernel does (and as the SSE2 kernel's
// saturating packs do).
__attribute__((target("avx2"))) inline __m256i ClampedAvx2(__m256 v)
{
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(v), _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) void VerticalAvx2(const float *const *Rows, const float *Weights, int Count, int Width,
                                                  uint32_t *Dst, TDrawMode Mode)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i top = _mm256_set1_epi32(255);
    for (int x = 0; x < Width; x += GroupLanes) {
        const size_t offset = static_cast<size_t>(x / GroupLanes) * GroupFloats;
        __m256 a = _mm256_setzero_ps(), r = a, g = a, b = a;
        for (int t = 0; t < Count; ++t) {
            const __m256 wt = _mm256_set1_ps(Weights[t]);
            const float *p = Rows[t] + offset;
            a = _mm256_add_ps(a, _mm256_mul_ps(wt, _mm256_loadu_ps(p)));
            r = _mm256_add_ps(r, _mm256_mul_ps(wt, _mm256_loadu_ps(p + GroupLanes)));
            g = _mm256_add_ps(g, _mm256_mul_ps(wt, _mm256_loadu_ps(p + 2 * GroupLanes)));
            b = _mm256_add_ps(b, _mm256_mul_ps(wt, _mm256_loadu_ps(p + 3 * GroupLanes)));
        }
        const __m256i ai = ClampedAvx2(_mm256_add_ps(a, half));
        const __m256i ri = ClampedAvx2(_mm256_add_ps(_mm256_div_ps(r, a), half));
        const __m256i gi = ClampedAvx2(_mm256_add_ps(_mm256_div_ps(g, a), half));
        const __m256i bi = ClampedAvx2(_mm256_add_ps(_mm256_div_ps(b, a), half));
        const __m256i argb = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(ai, 24), _mm256_slli_epi32(ri, 16)),
                                             _mm256_or_si256(_mm256_slli_epi32(gi, 8), bi));
        const __m256i pixels = _mm256_and_si256(argb, _mm256_castps_si256(_mm256_cmp_ps(a, half, _CMP_GT_OQ)));
        const int count = std::min(GroupLanes, Width - x);
        if (count == GroupLanes
            && (Mode == dmOpaque || _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(pixels, 24), top)) == -1)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(Dst + x), pixels);
            continue;
        }
        alignas(32) uint32_t out[GroupLanes];
        _mm256_store_si256(reinterpret_cast<__m256i *>(out), pixels);
        PutGroup(Dst + x, out, count, Mode);
    }
}
#endif

// Rows [Start, Start + Count) of a picture turned clockwise, columns [From, To), into Block
// (BlockStride pixels a row, column 0 on): the turned row r is the picture's column r read from
// the bottom up, the picture's Bits having Stride bytes a row and Height rows.
using TTurnKernel = void (*)(const uchar *Bits, qsizetype Stride, int Height, int Start, int Count, int From, int To,
                             uint32_t *Block, size_t BlockStride);

void TurnPlain(const uchar *Bits, qsizetype Stride, int Height, int Start, int Count, int From, int To, uint32_t *Block,
               size_t BlockStride)
{
    for (int x = From; x < To; ++x) {
        const uint32_t *from = reinterpret_cast<const uint32_t *>(Bits + (Height - 1 - x) * Stride) + Start;
        for (int k = 0; k < Count; ++k)
            Block[static_cast<size_t>(k) * BlockStride + static_cast<size_t>(x)] = from[k];
    }
}

#ifdef ORVO_RESAMPLE_AVX2
// Eight picture rows at a time, their pixels turned eight by eight in registers; the columns
// left over (and a block of rows not a multiple of eight) one by one.
__attribute__((target("avx2"))) void TurnAvx2(const uchar *Bits, qsizetype Stride, int Height, int Start, int Count,
                                              int From, int To, uint32_t *Block, size_t BlockStride)
{
    int x = From;
    if (Count % GroupLanes == 0) {
        for (; x + GroupLanes <= To; x += GroupLanes) {
            const uchar *row = Bits + (Height - 1 - x) * Stride + Start * qsizetype(sizeof(uint32_t));
            for (int half = 0; half < Count; half += GroupLanes) {
                __m256i r[GroupLanes];
                for (int i = 0; i < GroupLanes; ++i)
                    r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row - i * Stride) + half / GroupLanes);
                __m256i t[GroupLanes], u[GroupLanes];
                for (int i = 0; i < GroupLanes; i += 2) {
                    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
                    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
                }
                for (int i = 0; i < GroupLanes; i += 4) {
                    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
                    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
                    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
                    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
                }
                uint32_t *to = Block + static_cast<size_t>(half) * BlockStride + static_cast<size_t>(x);
                for (int j = 0; j < 4; ++j) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + static_cast<size_t>(j) * BlockStride),
                                        _mm256_permute2x128_si256(u[j], u[j + 4], 0x20));
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + static_cast<size_t>(j + 4) * BlockStride),
                                        _mm256_permute2x128_si256(u[j], u[j + 4], 0x31));
                }
            }
        }
    }
    TurnPlain(Bits, Stride, Height, Start, Count, x, To, Block, BlockStride);
}
#endif

struct TKernels
{
    THorizontalKernel Horizontal;
    TVerticalKernel Vertical;
    TTurnKernel Turn;
};

bool Supported(TResampleSimd Level)
{
    switch (Level) {
    case TResampleSimd::Plain:
        return true;
    case TResampleSimd::Sse2:
#ifdef __SSE2__
        return true;
#else
        return false;
#endif
    case TResampleSimd::Avx2:
#ifdef ORVO_RESAMPLE_AVX2
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

TResampleSimd BestSimd()
{
    for (const TResampleSimd level : {TResampleSimd::Avx2, TResampleSimd::Sse2})
        if (Supported(level))
            return level;
    return TResampleSimd::Plain;
}

std::atomic<TResampleSimd> &SimdInUse()
{
    static std::atomic<TResampleSimd> level{BestSimd()};
    return level;
}

TKernels ChosenKernels()
{
    switch (SimdInUse().load(std::memory_order_relaxed)) {
#ifdef ORVO_RESAMPLE_AVX2
    case TResampleSimd::Avx2:
        return {HorizontalAvx2, VerticalAvx2, TurnAvx2};
#endif
#ifdef __SSE2__
    case TResampleSimd::Sse2:
        return {HorizontalSse2, VerticalSse2, TurnPlain};
#endif
    default:
        return {HorizontalPlain, VerticalPlain, TurnPlain};
    }
}

} // namespace

bool SetResampleSimd(TResampleSimd Level)
{
    if (!Supported(Level))
        return false;
    SimdInUse().store(Level, std::memory_order_relaxed);
    return true;
}

TResampleSimd ResampleSimd()
{
    return SimdInUse().load(std::memory_order_relaxed);
}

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
        // A row at a time, without a branch a pixel (the loop becomes vector code).
        const uint32_t *line = ScanLine(y);
        uint32_t all = 0xFF000000u;
        for (int x = 0; x < width; ++x)
            all &= line[x];
        if (all != 0xFF000000u)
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
    const TTapGroups columns = GroupTaps(tx, w, Turned ? Source.Height() : Source.Width());
    // The cache holds every row one output row reads (from its first to its last) and one more,
    // so the rows of an output row never push each other out.
    int rowSpan = 1;
    for (size_t k = 0; k < ty.First.size(); ++k) {
        const size_t first = static_cast<size_t>(ty.First[k]);
        rowSpan = std::max(rowSpan, ty.Index[first + static_cast<size_t>(ty.Count[k]) - 1] - ty.Index[first] + 1);
    }
    const int ringSize = rowSpan + 1;
    const size_t rowFloats = static_cast<size_t>(columns.Groups) * GroupFloats;
    uchar *const bits = FImage.bits(); // detached here, before any band writes
    const qsizetype stride = FImage.bytesPerLine();
    const TKernels kernels = ChosenKernels();

    // Turned: rows of the turned picture are gathered a block at a time, so each row of the
    // picture read for them gives a run of neighbouring pixels instead of one.
    constexpr int TurnedBlock = 16;
    const int turnedWidth = Source.Height();
    const int turnedHeight = Source.Width();

    auto drawRows = [&](int Top, int Bottom) {
        TFloats ring(static_cast<size_t>(ringSize) * rowFloats);
        std::vector<int> ringRow(static_cast<size_t>(ringSize), -1);
        std::vector<const float *> taps(static_cast<size_t>(ty.MaxCount));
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
                kernels.Turn(Source.Image().constBits(), Source.Image().bytesPerLine(), turnedWidth, start,
                             std::min(TurnedBlock, turnedHeight - start), Src.Left, Src.Right, block.data(), blockStride);
            }
            return block.data() + static_cast<size_t>(srcRow - start) * blockStride;
        };
        auto horizontalRow = [&](int srcRow) -> const float * {
            const size_t slot = static_cast<size_t>(srcRow % ringSize);
            float *out = ring.Data() + slot * rowFloats;
            if (ringRow[slot] != srcRow) {
                ringRow[slot] = srcRow;
                kernels.Horizontal(sourceRow(srcRow), columns, out);
            }
            return out;
        };
        for (int y = Top; y < Bottom; ++y) {
            const size_t k = static_cast<size_t>(y - visible.Top);
            const size_t first = static_cast<size_t>(ty.First[k]);
            const int count = ty.Count[k];
            for (int t = 0; t < count; ++t)
                taps[static_cast<size_t>(t)] = horizontalRow(ty.Index[first + static_cast<size_t>(t)]);
            uint32_t *dst = reinterpret_cast<uint32_t *>(bits + y * stride) + visible.Left;
            kernels.Vertical(taps.data(), ty.Weight.data() + first, count, w, dst, mode);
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
