#include "print_dialog/layout/SheetLayout.h"

#include "imaging/OrvoImageUtils.h"
#include "support/Logs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Length v in unit u as whole pixels at Dpi.
int Px(double v, TPageUnits u, int Dpi)
{
    const float dpi = static_cast<float>(Dpi);
    return RoundHalfEven(ConvertPageUnits(u, puPx, static_cast<float>(v), dpi, dpi));
}

bool Finite(float v)
{
    return std::isfinite(v);
}

// a + b without signed overflow (saturating), for cell coordinates far off the sheet.
int SatAdd(int64_t a, int64_t b)
{
    const int64_t r = a + b;
    if (r > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (r < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

} // namespace

TRect FitBounds(const TRect &Bounds, int Width, int Height)
{
    if (Height < 1 || Width < 1)
        return Bounds;
    const int64_t bw = static_cast<int64_t>(Bounds.Right) - Bounds.Left;
    const int64_t bh = static_cast<int64_t>(Bounds.Bottom) - Bounds.Top;
    if (bw <= 0 || bh <= 0) {
        // No room to fit into; the ratio below would divide by zero.
        WriteLog(QStringLiteral("EXCEPT in FitBounds in DrawPages =("));
        return Bounds;
    }
    if (static_cast<double>(bw) / static_cast<double>(bh) < static_cast<double>(Width) / Height) {
        const int64_t h = bw * Height / Width;
        const int64_t d = (bh - h) / 2;
        return {Bounds.Left, SatAdd(Bounds.Top, d), Bounds.Right, SatAdd(Bounds.Bottom, -d)};
    }
    const int64_t w = bh * Width / Height;
    const int64_t d = (bw - w) / 2;
    return {SatAdd(Bounds.Left, d), Bounds.Top, SatAdd(Bounds.Right, -d), Bounds.Bottom};
}

TRect CenterImage(const TRect &Bounds, int Width, int Height)
{
    const int64_t bw = static_cast<int64_t>(Bounds.Right) - Bounds.Left;
    const int64_t bh = static_cast<int64_t>(Bounds.Bottom) - Bounds.Top;
    TRect r;
    r.Left = SatAdd(Bounds.Left, (bw - Width) / 2);
    r.Top = SatAdd(Bounds.Top, (bh - Height) / 2);
    r.Right = SatAdd(r.Left, Width);
    r.Bottom = SatAdd(r.Top, Height);
    return r;
}

TRect CenterImage(const TRect &Src, const TRect &Dst)
{
    TRect r = Src;
    const int64_t sw = static_cast<int64_t>(Src.Right) - Src.Left;
    const int64_t sh = static_cast<int64_t>(Src.Bottom) - Src.Top;
    const int64_t dw = static_cast<int64_t>(Dst.Right) - Dst.Left;
    const int64_t dh = static_cast<int64_t>(Dst.Bottom) - Dst.Top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        // Proportions of an empty rectangle are undefined: keep the whole source.
        WriteLog(QStringLiteral("EXCEPT in CenterImage in DrawPages =("));
        return r;
    }
    if (static_cast<double>(dw) / static_cast<double>(dh) < static_cast<double>(sw) / static_cast<double>(sh)) {
        const int64_t w = dw * sh / dh;
        r.Left = static_cast<int>((sw - w) / 2);
        r.Right = static_cast<int>((sw + w) / 2);
    } else {
        const int64_t h = dh * sw / dw;
        r.Top = static_cast<int>((sh - h) / 2);
        r.Bottom = static_cast<int>((sh + h) / 2);
    }
    return r;
}

TSheetGeometry ComputeSheetGeometry(const TLayoutSettings &Settings)
{
    TSheetGeometry g;
    g.Mode = Settings.Mode;
    g.Dpi = Settings.Dpi;
    g.Placement = Settings.Placement;
    g.MarkerStyle = Settings.MarkerStyle;
    g.Copies = Settings.Copies;
    if (!Settings.Format)
        return g;
    g.HasFormat = true;
    const TPageFormat &format = *Settings.Format;
    const int R = Settings.Dpi;
    const bool landscape = Settings.Orientation == TOrientation::Landscape;

    auto fail = [&g](TLayoutProblem kind, const QString &why) {
        g.Drawable = false;
        g.Problem = why;
        g.ProblemKind = kind;
        g.SheetCount = 1; // one blank sheet stands for the layout
        g.Columns = g.Rows = 1;
        g.First = {};
        g.Warning = false;
        return g;
    };

    if (R < 1)
        return fail(TLayoutProblem::Resolution, QStringLiteral("The resolution must be at least 1 dpi."));

    // Sheet size.
    int W = 0, H = 0;
    if (Settings.Mode == dpPrint) {
        const TPrinterMargins &pm = Settings.PrinterMargins;
        if (!Finite(pm.Left) || !Finite(pm.Top) || !Finite(pm.Right) || !Finite(pm.Bottom)) {
            WriteLog(QStringLiteral("DrawPages - EXCEPT on 6"));
            return fail(TLayoutProblem::PrinterMargins, QStringLiteral("The printer reported unusable margins."));
        }
        const float r = static_cast<float>(R);
        const double lp = ConvertPageUnits(puInc, format.PageUnits, pm.Left, r, r);
        const double tp = ConvertPageUnits(puInc, format.PageUnits, pm.Top, r, r);
        const double rp = ConvertPageUnits(puInc, format.PageUnits, pm.Right, r, r);
        const double bp = ConvertPageUnits(puInc, format.PageUnits, pm.Bottom, r, r);
        // The printer reports its strips for the page as it lies in the chosen orientation
        // (a landscape page's left strip is along its own left edge), so each pairs with the
        // page's own width and height: in landscape that is the format's height across.
        if (landscape) {
            W = Px(format.PageHeight - lp - rp, format.PageUnits, R);
            H = Px(format.PageWidth - tp - bp, format.PageUnits, R);
        } else {
            W = Px(format.PageWidth - lp - rp, format.PageUnits, R);
            H = Px(format.PageHeight - tp - bp, format.PageUnits, R);
        }
    } else {
        const TSize size = format.GetSizeInPx(R);
        W = size.cx;
        H = size.cy;
        if (landscape)
            std::swap(W, H);
    }
    g.PaperWidth = g.SheetWidth = W;
    g.PaperHeight = g.SheetHeight = H;
    if (W < 1 || H < 1) {
        WriteLog(QStringLiteral("EXCEPT DrawPages - 7"));
        return fail(TLayoutProblem::NoPaper, QStringLiteral("The paper format has no width or height at this resolution."));
    }

    // Margins, spacing and marker length. A field below its minimum would put copies outside
    // the sheet; it counts as the minimum.
    auto margin = [&](const TMarginField &f) {
        const double mm = Settings.Mode == dpPrint ? f.Value - f.Minimum : f.Value;
        return std::max(0, Px(mm, puMm, R));
    };
    int mL = margin(Settings.MarginLeft), mT = margin(Settings.MarginTop);
    int mR = margin(Settings.MarginRight), mB = margin(Settings.MarginBottom);
    int S = std::max(0, Px(Settings.Spacing, puMm, R));
    int M = Px(5, puMm, R);

    // Natural copy size and how often it fits.
    int cw = Settings.PictureWidth, ch = Settings.PictureHeight;
    {
        const int64_t aw = static_cast<int64_t>(W) - mL - mR;
        const int64_t ah = static_cast<int64_t>(H) - mT - mB;
        g.FitX = cw > 0 ? static_cast<int>(std::max<int64_t>(aw, 0) / cw) : 0;
        g.FitY = ch > 0 ? static_cast<int>(std::max<int64_t>(ah, 0) / ch) : 0;
    }

    // Preview: scale everything to the screen width.
    if (Settings.Mode == dpPreview && Settings.ScreenWidth > 0) {
        // Scaled in extended precision, then rounded like every other length.
        const long double SW = Settings.ScreenWidth;
        const long double W0 = W, H0 = H;
        const long double k = SW / W0;
        const auto Round = [](long double v) { return RoundHalfEven(static_cast<double>(v)); };
        H = Round(SW * (H0 / W0));
        W = Settings.ScreenWidth;
        cw = Round(k * cw);
        ch = Round(k * ch);
        mL = Round(k * mL);
        mT = Round(k * mT);
        mR = Round(k * mR);
        mB = Round(k * mB);
        S = Round(k * S);
        M = Round(k * M);
    }
    g.SheetWidth = W;
    g.SheetHeight = H;
    g.MarginLeft = mL;
    g.MarginTop = mT;
    g.MarginRight = mR;
    g.MarginBottom = mB;
    g.Spacing = S;
    g.MarkerLength = M;
    if (H < 1)
        return fail(TLayoutProblem::NoPaper, QStringLiteral("The paper format has no height at this screen width."));

    const TRect A{mL, mT, W - mR, H - mB};
    const int64_t aw = static_cast<int64_t>(W) - mL - mR;
    const int64_t ah = static_cast<int64_t>(H) - mT - mB;
    if (aw < 1 || ah < 1)
        return fail(TLayoutProblem::NoRoom, QStringLiteral("The margins leave no room for a copy on the sheet."));
    if (Settings.PictureWidth < 1 || Settings.PictureHeight < 1 || cw < 1 || ch < 1)
        return fail(TLayoutProblem::EmptyPicture, QStringLiteral("The picture is empty."));

    // Copy size and the first copy.
    const TPlacement P = Settings.Placement;
    TRect F;
    if (static_cast<int64_t>(g.FitX) * g.FitY >= 1 && P == TPlacement::TopLeft) {
        F = {mL, mT, mL + cw, mT + ch};
        g.Warning = false;
    } else {
        if (aw < cw || ah < ch) {
            F = FitRectProportional(A, cw, ch, 0, 0);
            const int fw = F.Right - F.Left;
            g.Warning = fw > 0 && static_cast<double>(cw) / fw > 1.07;
            cw = F.Right - F.Left;
            ch = F.Bottom - F.Top;
        } else {
            g.Warning = false;
            F = {mL, mT, mL + cw, mT + ch};
        }
        if (P != TPlacement::TopLeft) {
            if (P == TPlacement::Fit)
                F = FitBounds(A, cw, ch);
            else if (P == TPlacement::Center)
                F = CenterImage(A, cw, ch);
            else
                F = A; // Fill and Stretch cover the printable area
            cw = W;
            ch = H;
        }
    }
    if (F.IsEmpty() || cw < 1 || ch < 1)
        return fail(TLayoutProblem::PictureTooSmall, QStringLiteral("The picture is too small to show at this size."));

    // Grid. A copy rounded one pixel wider than the area in preview still gets one cell.
    int C = 1, Q = 1;
    if (P == TPlacement::TopLeft) {
        C = static_cast<int>(std::max<int64_t>(1, (aw + S) / (static_cast<int64_t>(cw) + S)));
        Q = static_cast<int>(std::max<int64_t>(1, (ah + S) / (static_cast<int64_t>(ch) + S)));
    }
    g.CopyWidth = cw;
    g.CopyHeight = ch;
    g.First = F;
    g.Columns = C;
    g.Rows = Q;
    g.Drawable = true;
    if (Settings.Copies > MaxCopies)
        return fail(TLayoutProblem::TooManyCopies, QStringLiteral("At most %1 copies can be laid out.").arg(MaxCopies));
    if (Settings.Copies < 1) {
        g.SheetCount = 0;
        g.Drawable = false;
        g.Problem = QStringLiteral("There are no copies to place.");
        g.ProblemKind = TLayoutProblem::NoCopies;
        return g;
    }
    const int64_t perSheet = static_cast<int64_t>(C) * Q;
    g.SheetCount = static_cast<int>((Settings.Copies + perSheet - 1) / perSheet);
    return g;
}

double CopyResolution(const TLayoutSettings &Settings)
{
    // The preview's lengths are scaled to the screen; the copy on paper is the saved one.
    TLayoutSettings paper = Settings;
    if (paper.Mode == dpPreview)
        paper.Mode = dpSave;
    const TSheetGeometry g = ComputeSheetGeometry(paper);
    const int W = paper.PictureWidth, H = paper.PictureHeight;
    if (!g.Drawable || W < 1 || H < 1 || !paper.Format)
        return 0;
    // A copy at natural size shows one picture pixel per sheet pixel.
    const bool natural = (g.Placement == TPlacement::TopLeft || g.Placement == TPlacement::Center)
                         && g.First.Width() == W && g.First.Height() == H;
    if (natural)
        return g.Dpi;

    // The printable area in inches, unrounded.
    const TPageFormat &format = *paper.Format;
    const float r = static_cast<float>(paper.Dpi);
    double pw = ConvertPageUnits(format.PageUnits, puInc, static_cast<float>(format.PageWidth), r, r);
    double ph = ConvertPageUnits(format.PageUnits, puInc, static_cast<float>(format.PageHeight), r, r);
    if (paper.Orientation == TOrientation::Landscape)
        std::swap(pw, ph);
    auto inches = [&paper](const TMarginField &f) {
        return std::max(0.0, paper.Mode == dpPrint ? f.Value - f.Minimum : f.Value) / 25.4;
    };
    double aw = pw - inches(paper.MarginLeft) - inches(paper.MarginRight);
    double ah = ph - inches(paper.MarginTop) - inches(paper.MarginBottom);
    if (paper.Mode == dpPrint) {
        const TPrinterMargins &pm = paper.PrinterMargins;
        aw -= double(pm.Left) + pm.Right;
        ah -= double(pm.Top) + pm.Bottom;
    }
    if (!(aw > 0) || !(ah > 0))
        return 0;
    const double x = W / aw, y = H / ah;
    switch (g.Placement) {
    case TPlacement::Fill:    // the picture covers the area, its overhang cut away
    case TPlacement::Stretch: // stretched: the coarser direction counts
        return std::min(x, y);
    default:                  // reduced, or fitted: as large as the area lets it be
        return std::max(x, y);
    }
}

TRect MarkersExtent(const TSheetGeometry &g)
{
    if (!g.Drawable || g.MarkerStyle == TMarkerStyle::None || g.Copies < 1)
        return {};
    TRect extent;
    bool any = false;
    // The pixels of one line as the sheet's line routine sets them: from the first end up to,
    // not including, the second, ends rounded.
    auto line = [&](double x1, double y1, double x2, double y2) {
        int a = RoundHalfEven(x1), b = RoundHalfEven(y1), c = RoundHalfEven(x2), d = RoundHalfEven(y2);
        TRect r;
        if (b == d)
            r = {std::min(a, c), b, std::max(a, c), b + 1};
        else
            r = {a, std::min(b, d), a + 1, std::max(b, d)};
        if (r.IsEmpty())
            return;
        extent = any ? TRect{std::min(extent.Left, r.Left), std::min(extent.Top, r.Top), std::max(extent.Right, r.Right),
                             std::max(extent.Bottom, r.Bottom)}
                     : r;
        any = true;
    };
    const int onFirstSheet = std::min<int64_t>(g.Copies, static_cast<int64_t>(g.Columns) * g.Rows);
    for (int k = 0; k < onFirstSheet; ++k) {
        const int col = k % g.Columns, row = k / g.Columns;
        const TRect cell = g.Cell(col, row);
        ForEachMarkerLine(cell, g.MarkerStyle, TMarkerPlace{col, row, g.Columns, g.Rows, g.MarkerLength, g.Spacing}, line);
    }
    return any ? extent : TRect{};
}

TMarkersCut MarkersCutOff(const TSheetGeometry &g, const TPrinterMargins &Strips)
{
    const TRect marks = MarkersExtent(g);
    if (marks.IsEmpty())
        return TMarkersCut::None;
    // A mark pixel that reaches off the paper, or into a strip, is lost on paper.
    if (marks.Left < 0 || marks.Top < 0 || marks.Right > g.SheetWidth || marks.Bottom > g.SheetHeight)
        return TMarkersCut::OffPaper;
    const double left = double(Strips.Left) * g.Dpi, top = double(Strips.Top) * g.Dpi;
    const double right = g.SheetWidth - double(Strips.Right) * g.Dpi;
    const double bottom = g.SheetHeight - double(Strips.Bottom) * g.Dpi;
    return marks.Left < left || marks.Top < top || marks.Right > right || marks.Bottom > bottom ? TMarkersCut::InStrips
                                                                                                 : TMarkersCut::None;
}
