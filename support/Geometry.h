#pragma once

#include <cmath>
#include <cstdint>

// A rectangle in pixels with exclusive Right and Bottom, as every layout routine counts them.
struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend constexpr bool operator==(const TRect &, const TRect &) = default;
};

// Width and height in whole pixels (cx, cy).
struct TSize
{
    int cx = 0;
    int cy = 0;
    friend constexpr bool operator==(const TSize &, const TSize &) = default;
};

// Round to the nearest integer with halves going to the even neighbour, the rounding every
// length in pixels uses. Values beyond the int range saturate instead of overflowing.
inline int RoundHalfEven(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double r = std::nearbyint(value); // default rounding mode is to nearest, ties to even
    if (r >= 2147483647.0)
        return 2147483647;
    if (r <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(r);
}
