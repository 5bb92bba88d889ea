/*
 * Computes relative luminance from sRGB channels and builds contrast checks and theme-dependent
 * text colours on top of it. ReadableTextColor and WarningTextColor both rely on ContrastRatio,
 * and the dark-theme test compares the luminance of the window and text colours.
 */
#include "widgets/ThemeColors.h"

#include <QPalette>

#include <cmath>

namespace {

double Linear(double Channel)
{
    // Undoes the sRGB gamma curve. For example, 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about
    // 0.214.
    return Channel <= 0.04045 ? Channel / 12.92 : std::pow((Channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor &Color)
{
    const QColor c = Color.toRgb();
    return 0.2126 * Linear(c.redF()) + 0.7152 * Linear(c.greenF()) + 0.0722 * Linear(c.blueF());
}

} // namespace

double ContrastRatio(const QColor &A, const QColor &B)
{
    const double a = Luminance(A), b = Luminance(B);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableTextColor(const QColor &Background, const QColor &Preferred, double MinContrast)
{
    if (ContrastRatio(Background, Preferred) >= MinContrast)
        return Preferred;
    const QColor black(Qt::black), white(Qt::white);
    return ContrastRatio(Background, black) >= ContrastRatio(Background, white) ? black : white;
}

bool IsDarkPalette(const QPalette &Palette)
{
    return Luminance(Palette.color(QPalette::Window)) < Luminance(Palette.color(QPalette::WindowText));
}

QColor WarningTextColor(const QPalette &Palette)
{
    QColor red(255, 66, 66);
    if (!IsDarkPalette(Palette))
        return red;
    const QColor window = Palette.color(QPalette::Window);
    // Lighter in steps, keeping the hue: a pale red is still the warning's red.
    QColor hsl = red.toHsl();
    // The warning red starts at HSL lightness (255 + 66) / 2 = 160, so this takes at most 19
    // steps. It stops at white even if the contrast never reaches 4.5.
    while (ContrastRatio(window, hsl) < 4.5 && hsl.lightness() < 255)
        hsl = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), std::min(255, hsl.lightness() + 5));
    return hsl.toRgb();
}
