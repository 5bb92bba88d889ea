// Colours that stay legible on light and dark palettes.
#include "widgets/ThemeColors.h"

#include <gtest/gtest.h>

#include <QPalette>

namespace {

// The ratio is taken regardless of argument order: black and white give 21 either way, and a
// colour with itself gives 1. Grey 119 on white gives about 4.48, just under the 4.5 that
// accessibility checks ask of text.
TEST(ThemeColors, ContrastAsAccessibilityCheckersMeasureIt)
{
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor(119, 119, 119), Qt::white), 4.48, 0.01); // the known AA border grey
    EXPECT_NEAR(ContrastRatio(QColor(10, 20, 30), QColor(10, 20, 30)), 1.0, 1e-9);
}

// The preferred text colour is returned when the test expects it to read on the background.
// Otherwise black or white is returned: black for light grey on light blue, white for dark grey on
// dark blue.
TEST(ThemeColors, TextKeepsItsColourWhereItReadsElseBlackOrWhite)
{
    struct TCase
    {
        QColor Background, Preferred, Expected;
    };
    const TCase cases[] = {
        {Qt::white, Qt::black, Qt::black},
        {QColor(135, 190, 240), QColor(238, 238, 236), Qt::black}, // light text on a light blue
        {QColor(20, 40, 90), QColor(238, 238, 236), QColor(238, 238, 236)},
        {QColor(20, 40, 90), QColor(60, 60, 60), Qt::white},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(ReadableTextColor(c.Background, c.Preferred), c.Expected) << qPrintable(c.Background.name());
}

// A light window gets exactly (255, 66, 66). Each dark window gets a red with contrast of at least
// 4.5 against it, the same HSL hue as that red, and a red channel more than 40 above green.
TEST(ThemeColors, TheWarningsRedIsAsDesignedOnLightWindowsAndLighterOnDarkOnes)
{
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    EXPECT_FALSE(IsDarkPalette(light));
    EXPECT_EQ(WarningTextColor(light), QColor(255, 66, 66));

    for (const QColor &window : {QColor(53, 53, 53), QColor(30, 30, 30), QColor(80, 80, 80)}) {
        SCOPED_TRACE(window.name().toStdString());
        QPalette dark;
        dark.setColor(QPalette::Window, window);
        dark.setColor(QPalette::WindowText, QColor(238, 238, 236));
        EXPECT_TRUE(IsDarkPalette(dark));
        const QColor red = WarningTextColor(dark);
        EXPECT_GE(ContrastRatio(red, window), 4.5);
        // Still a red: the hue is kept and red leads.
        EXPECT_EQ(red.toHsl().hslHue(), QColor(255, 66, 66).toHsl().hslHue());
        EXPECT_GT(red.red(), red.green() + 40);
    }
}

} // namespace
