#include "layout/SheetLayout.h"

#include "imaging/OrvoImageUtils.h"
#include "layout/PrintSizes.h"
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

// The sheets the copies need, once the cells are known; refuses too many or no copies.
template <typename TFail>
TSheetGeometry CountSheets(const TLayoutSettings &Settings, TSheetGeometry &g, TFail &fail)
{
    if (Settings.Copies > MaxCopies)
        return fail(TLayoutProblem::TooManyCopies, QStringLiteral("At most %1 copies can be laid out.").arg(MaxCopies));
    if (Settings.Copies < 1) {
        g.SheetCount = 0;
        g.Drawable = false;
        g.Problem = QStringLiteral("There are no copies to place.");
        g.ProblemKind = TLayoutProblem::NoCopies;
        return g;
    }
    const int64_t perSheet = std::max<int64_t>(1, static_cast<int64_t>(g.Columns) * g.Rows);
    g.SheetCount = static_cast<int>((Settings.Copies + perSheet - 1) / perSheet);
    return g;
}

// Which sides of the first Count cells face no other copy, and how far their cut lines run: across
// the Width × Height sheet, stopping at a copy they would otherwise run through.
void MarkOuterSidesAndCuts(std::vector<TCopyCell> &Cells, int Count, int Width, int Height)
{
    const int n = std::min<int>(Count, int(Cells.size()));
    for (int i = 0; i < int(Cells.size()); ++i) {
        TCopyCell &cell = Cells[size_t(i)];
        const TRect &c = cell.Rect;
        int outer = osLeft | osTop | osRight | osBottom;
        TCutSpans &cut = cell.Cut;
        cut = {0, double(Width), 0, double(Width), 0, double(Height), 0, double(Height)};
        // A line runs through a copy where it passes inside it, not along its first or last row.
        const auto acrossRows = [](const TRect &o, int y) { return o.Top < y && y < o.Bottom - 1; };
        const auto acrossCols = [](const TRect &o, int x) { return o.Left < x && x < o.Right - 1; };
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const TRect &o = Cells[size_t(j)].Rect;
            const bool rowsMeet = o.Top < c.Bottom && o.Bottom > c.Top;
            const bool colsMeet = o.Left < c.Right && o.Right > c.Left;
            if (rowsMeet && o.Right <= c.Left)
                outer &= ~osLeft;
            if (rowsMeet && o.Left >= c.Right)
                outer &= ~osRight;
            if (colsMeet && o.Bottom <= c.Top)
                outer &= ~osTop;
            if (colsMeet && o.Top >= c.Bottom)
                outer &= ~osBottom;
            const auto horizontal = [&](int y, double &from, double &to) {
                if (!acrossRows(o, y))
                    return;
                if (o.Right <= c.Left)
                    from = std::max(from, double(o.Right));
                if (o.Left >= c.Right)
                    to = std::min(to, double(o.Left));
            };
            const auto vertical = [&](int x, double &from, double &to) {
                if (!acrossCols(o, x))
                    return;
                if (o.Bottom <= c.Top)
                    from = std::max(from, double(o.Bottom));
                if (o.Top >= c.Bottom)
                    to = std::min(to, double(o.Top));
            };
            horizontal(c.Top - 1, cut.TopFrom, cut.TopTo);
            horizontal(c.Bottom, cut.BottomFrom, cut.BottomTo);
            vertical(c.Left - 1, cut.LeftFrom, cut.LeftTo);
            vertical(c.Right, cut.RightFrom, cut.RightTo);
        }
        cell.Outer = outer;
    }
}

} // namespace

TMarkerPlace MarkerPlaceOf(const TSheetGeometry &g, int Col, int Row, bool CutAcross)
{
    TMarkerPlace place{Col, Row, g.Columns, g.Rows, g.MarkerLength, g.Spacing};
    if (!g.Cells.empty()) {
        const TCopyCell &cell = g.Cells[size_t(std::clamp(Row * g.Columns + Col, 0, int(g.Cells.size()) - 1))];
        place.Outer = cell.Outer;
        if (CutAcross)
            place.Cut = &cell.Cut;
    }
    return place;
}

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
        g.Cells.clear();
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

    // The paper's own lengths, for the print-size cells, which are laid out on the paper and
    // then scaled like everything else.
    const int paperW = W, paperH = H, mL0 = mL, mT0 = mT, mR0 = mR, mB0 = mB, S0 = S;
    long double scale = 1;

    // Preview: scale everything to the screen width.
    if (Settings.Mode == dpPreview && Settings.ScreenWidth > 0) {
        // Scaled in extended precision, then rounded like every other length.
        const long double SW = Settings.ScreenWidth;
        const long double W0 = W, H0 = H;
        const long double k = SW / W0;
        scale = k;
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

    const TPlacement P = Settings.Placement;
    if (P == TPlacement::PrintSize) {
        const TPrintSize &size = Settings.CopySize;
        // A side beyond any paper is no size (and would overflow the pixel count).
        const double mmPerUnit = size.Unit == puMm ? 1 : size.Unit == puCm ? 10 : size.Unit == puInc ? 25.4 : 0;
        const auto side = [&](double v) {
            return v > 0 && v * mmPerUnit <= MaxPrintSizeMm ? Px(v, size.Unit, R) : 0;
        };
        const int cw0 = side(size.Width), ch0 = side(size.Height);
        if (cw0 < 1 || ch0 < 1)
            return fail(TLayoutProblem::NoPrintSize, QStringLiteral("The print size has no width or height."));
        const int aw0 = paperW - mL0 - mR0, ah0 = paperH - mT0 - mB0;
        const TCellPlan plan = PlanCopyCells(aw0, ah0, cw0, ch0, S0, Settings.TurnCopies);
        if (plan.Cells.empty()) {
            const auto mm = [R](int px) { return QString::number(px * 25.4 / R, 'f', 0); };
            return fail(TLayoutProblem::PrintSizeTooLarge,
                        QStringLiteral("The print size %1 is larger than the printable area (%2 × %3 mm).")
                            .arg(PrintSizeText(size), mm(aw0), mm(ah0)));
        }
        // The block of cells in the middle of the printable area, then scaled with the sheet.
        const int ox = mL0 + (aw0 - plan.BlockWidth) / 2, oy = mT0 + (ah0 - plan.BlockHeight) / 2;
        const auto scaled = [scale](int v) { return RoundHalfEven(static_cast<double>(scale * v)); };
        const bool pictureWide = Settings.PictureWidth > Settings.PictureHeight;
        const bool pictureTall = Settings.PictureWidth < Settings.PictureHeight;
        g.Cells.clear();
        for (const TPlannedCell &c : plan.Cells) {
            TCopyCell cell;
            cell.Rect = {scaled(ox + c.Rect.Left), scaled(oy + c.Rect.Top), scaled(ox + c.Rect.Right),
                         scaled(oy + c.Rect.Bottom)};
            cell.CellTurned = c.Turned;
            const bool cellWide = c.Rect.Width() > c.Rect.Height(), cellTall = c.Rect.Width() < c.Rect.Height();
            cell.Turned = Settings.TurnCopies && ((pictureWide && cellTall) || (pictureTall && cellWide));
            g.Cells.push_back(cell);
        }
        MarkOuterSidesAndCuts(g.Cells, std::max(1, std::min<int>(Settings.Copies, int(g.Cells.size()))), W, H);
        g.CopyFit = Settings.CopyFit;
        g.CropX = std::isfinite(Settings.CropX) ? std::clamp(Settings.CropX, 0.0, 1.0) : 0.5;
        g.CropY = std::isfinite(Settings.CropY) ? std::clamp(Settings.CropY, 0.0, 1.0) : 0.5;
        g.First = g.Cells.front().Rect;
        g.ColumnStep = g.First.Width() + g.Spacing;
        g.RowStep = g.First.Height() + g.Spacing;
        g.Columns = int(g.Cells.size());
        g.Rows = 1;
        g.Warning = false;
        g.Drawable = true;
        return CountSheets(Settings, g, fail);
    }

    // Copy size and the first copy.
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
    g.ColumnStep = cw + S;
    g.RowStep = ch + S;
    g.First = F;
    g.Columns = C;
    g.Rows = Q;
    g.Drawable = true;
    return CountSheets(Settings, g, fail);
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
    if (g.Placement == TPlacement::PrintSize) {
        // The picture's pixels across the cell over the cell's exact inches, the picture turned
        // as the first cell shows it; every cell shows it at the same scale.
        const float r = static_cast<float>(paper.Dpi);
        const TCopyCell &cell = g.Cells.front();
        double cw = ConvertPageUnits(paper.CopySize.Unit, puInc, static_cast<float>(paper.CopySize.Width), r, r);
        double ch = ConvertPageUnits(paper.CopySize.Unit, puInc, static_cast<float>(paper.CopySize.Height), r, r);
        if (cell.CellTurned)
            std::swap(cw, ch);
        const double pw = cell.Turned ? H : W, ph = cell.Turned ? W : H;
        if (!(cw > 0) || !(ch > 0))
            return 0;
        return paper.CopyFit == TCopyFit::Crop ? std::min(pw / cw, ph / ch) : std::max(pw / cw, ph / ch);
    }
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

TRect MarkerLinePixels(double X1, double Y1, double X2, double Y2)
{
    const int a = RoundHalfEven(X1), b = RoundHalfEven(Y1), c = RoundHalfEven(X2), d = RoundHalfEven(Y2);
    if (b == d)
        return {std::min(a, c), b, std::max(a, c), b + 1};
    return {a, std::min(b, d), a + 1, std::max(b, d)};
}

TRect MarkersExtent(const TSheetGeometry &g)
{
    if (!g.Drawable || g.MarkerStyle == TMarkerStyle::None || g.Copies < 1)
        return {};
    TRect extent;
    bool any = false;
    auto line = [&](double x1, double y1, double x2, double y2) {
        const TRect r = MarkerLinePixels(x1, y1, x2, y2);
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
        // Cut lines across the sheet may run into a printer's strips: only the part that marks the
        // copy's corners counts.
        ForEachMarkerLine(cell, g.MarkerStyle, MarkerPlaceOf(g, col, row, false), line);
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
