#pragma once

#include <QColor>

class QPalette;

// Colours that stay legible whatever palette the desktop gives the windows, light or dark. The
// windows take their colours from the palette; these few are the ones they choose themselves.

// The contrast of two colours as screen readers and accessibility checkers measure it: the ratio
// of their relative luminances, each plus 0.05; 1 for equal colours, 21 for black on white.
double ContrastRatio(const QColor &A, const QColor &B);

// Preferred when it has at least MinContrast against Background, else black or white, whichever
// stands out more.
QColor ReadableTextColor(const QColor &Background, const QColor &Preferred, double MinContrast = 4.5);

// A palette whose windows are darker than their text: a dark theme.
bool IsDarkPalette(const QPalette &Palette);

// The red of the warnings (255, 66, 66) as it is on a light window; on a dark window lightened
// until it reads as well as normal text must (contrast 4.5 against the window colour).
QColor WarningTextColor(const QPalette &Palette);
