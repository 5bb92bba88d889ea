/*
 * Names, writes and parses print sizes, and plans how many copies of one cell size fit a printable
 * area. PrintSizeKey and PrintSizeText write a size in forms that ParsePrintSize accepts.
 * PlanCopyCells compares plain grids with grid-plus-strip mixes and returns the cells of the best
 * one, together with the block extent that callers centre.
 */
#include "layout/PrintSizes.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>

const std::vector<TPrintSize> &StandardPrintSizes()
{
    static const std::vector<TPrintSize> sizes = {
        {9, 13, puCm},    {10, 15, puCm}, {13, 18, puCm}, {15, 20, puCm}, {20, 25, puCm}, {20, 30, puCm},
        {30, 40, puCm},   {3.5, 5, puInc}, {4, 6, puInc}, {5, 7, puInc},  {8, 10, puInc}, {8, 12, puInc},
        {11, 14, puInc},  {2.5, 3.5, puInc}, // wallet
        {35, 45, puMm},   {35, 40, puMm}, {2, 2, puInc},  {50, 50, puMm}, // ID photos
    };
    return sizes;
}

namespace {

QString UnitWord(TPageUnits Unit)
{
    switch (Unit) {
    case puMm: return QStringLiteral("mm");
    case puInc: return QStringLiteral("in");
    // Any unit other than mm or inches, pixels included, is written as cm.
    default: return QStringLiteral("cm");
    }
}

QString Number(double v)
{
    // Up to six significant digits with trailing zeros dropped: 3.5 gives "3.5" and 10 gives "10".
    return QString::number(v, 'g', 6);
}

} // namespace

QString PrintSizeKey(const TPrintSize &Size)
{
    return Number(Size.Width) + QLatin1Char('x') + Number(Size.Height) + UnitWord(Size.Unit);
}

QString PrintSizeText(const TPrintSize &Size)
{
    return Number(Size.Width) + QStringLiteral(" × ") + Number(Size.Height) + QLatin1Char(' ') + UnitWord(Size.Unit);
}

bool ParsePrintSize(const QString &Text, TPrintSize *Size, QString *Error)
{
    // Error is filled only when the caller passed one; every failure returns false and leaves
    // *Size untouched.
    auto fail = [Error, &Text](const QString &Why) {
        if (Error)
            *Error = QStringLiteral("Print size \"%1\": %2").arg(Text, Why);
        return false;
    };
    // The captures take signs and commas as well as digits, so malformed numbers still match and
    // get the number message below; x, ×, X or * separates the sides.
    static const QRegularExpression form(
        QStringLiteral("^\\s*([-+0-9.,]+)\\s*[x×X*]\\s*([-+0-9.,]+)\\s*([A-Za-z]*)\\s*$"));
    const QRegularExpressionMatch m = form.match(Text);
    if (!m.hasMatch())
        return fail(QStringLiteral("give width x height and a unit, as 10x15cm, 4x6in or 35x45mm"));
    // The unit is compared in lower case, so "CM" and "In" are accepted.
    const QString unit = m.captured(3).toLower();
    TPrintSize s;
    if (unit == QLatin1String("mm"))
        s.Unit = puMm;
    else if (unit == QLatin1String("cm"))
        s.Unit = puCm;
    else if (unit == QLatin1String("in"))
        s.Unit = puInc;
    else if (unit.isEmpty())
        return fail(QStringLiteral("the unit is missing (mm, cm or in)"));
    else
        return fail(QStringLiteral("unknown unit \"%1\" (mm, cm or in)").arg(m.captured(3)));
    bool okW = false, okH = false;
    // A decimal comma is read as a point: "3,5" becomes 3.5, while "1,2,5" becomes "1.2.5" and
    // fails.
    s.Width = QString(m.captured(1)).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&okW);
    s.Height = QString(m.captured(2)).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&okH);
    if (!okW || !okH || !std::isfinite(s.Width) || !std::isfinite(s.Height))
        return fail(QStringLiteral("width and height must be numbers"));
    if (s.Width <= 0 || s.Height <= 0)
        return fail(QStringLiteral("width and height must be larger than 0"));
    // Larger than any paper the formats allow (1600 mm) is surely a slip; below 10 mm a copy is
    // no photo, and a large sheet would hold tens of thousands of them.
    const double mm = s.Unit == puMm ? 1 : s.Unit == puCm ? 10 : 25.4;
    if (s.Width * mm > MaxPrintSizeMm || s.Height * mm > MaxPrintSizeMm)
        return fail(QStringLiteral("larger than any paper (at most 1600 mm a side)"));
    // The 1e-9 slack stops a side whose millimetre product lands a hair under 10 through
    // floating-point error from being refused.
    if (s.Width * mm < MinPrintSizeMm - 1e-9 || s.Height * mm < MinPrintSizeMm - 1e-9)
        return fail(QStringLiteral("smaller than 10 mm a side"));
    *Size = s;
    return true;
}

namespace {

// How many cells of w × h fit along a length with spacing S between them.
int64_t Fits(int64_t Length, int64_t Cell, int64_t S)
{
    // Example: Length 100, Cell 30 and S 5 give 105 / 35 = 3, and three cells span 3 × 30 + 2 × 5
    // = 100 exactly.
    if (Length < Cell || Cell < 1)
        return 0;
    return (Length + S) / (Cell + S);
}

// A candidate arrangement: a grid of cols × rows cells of (w, h), and a strip of cells of the
// other orientation starting at (sx, sy) with scols × srows cells.
struct TArrangement
{
    int64_t Cols = 0, Rows = 0;
    bool Turned = false;
    int64_t StripCols = 0, StripRows = 0;
    int64_t StripX = 0, StripY = 0;
    int64_t Count() const { return Cols * Rows + StripCols * StripRows; }
};

} // namespace

TCellPlan PlanCopyCells(int AreaWidth, int AreaHeight, int CellWidth, int CellHeight, int Spacing, bool Turn)
{
    TCellPlan plan;
    // Negative spacing counts as 0; 64-bit sides keep the products in Fits and Count from
    // overflowing.
    const int64_t aw = AreaWidth, ah = AreaHeight, S = std::max(0, Spacing);
    if (aw < 1 || ah < 1 || CellWidth < 1 || CellHeight < 1)
        return plan;
    // Orientation 0 is the size as given, 1 the size turned.
    const int64_t cw[2] = {CellWidth, CellHeight};
    const int64_t ch[2] = {CellHeight, CellWidth};

    TArrangement best;
    best.Cols = Fits(aw, cw[0], S);
    best.Rows = Fits(ah, ch[0], S);
    if (Turn) {
        TArrangement turned;
        turned.Turned = true;
        turned.Cols = Fits(aw, cw[1], S);
        turned.Rows = Fits(ah, ch[1], S);
        // The test is strictly greater, so on a tie the size as given is kept.
        if (turned.Count() > best.Count())
            best = turned;
        // A grid of one orientation, narrowed or shortened, and the other orientation in the rest.
        for (int o = 0; o < 2; ++o) {
            const int t = 1 - o;
            const int64_t cols = Fits(aw, cw[o], S), rows = Fits(ah, ch[o], S);
            // c grid columns sit on the left, with the strip of the other orientation in the full
            // height to their right; StripX includes the spacing after the last grid column.
            for (int64_t c = 1; c <= cols && rows > 0; ++c) {
                TArrangement a;
                a.Turned = o == 1;
                a.Cols = c;
                a.Rows = rows;
                a.StripX = c * (cw[o] + S);
                a.StripCols = Fits(aw - a.StripX, cw[t], S);
                a.StripRows = Fits(ah, ch[t], S);
                if (a.Count() > best.Count())
                    best = a;
            }
            // Likewise, r grid rows sit on top and the strip runs across the full width below
            // them.
            for (int64_t r = 1; r <= rows && cols > 0; ++r) {
                TArrangement a;
                a.Turned = o == 1;
                a.Cols = cols;
                a.Rows = r;
                a.StripY = r * (ch[o] + S);
                a.StripCols = Fits(aw, cw[t], S);
                a.StripRows = Fits(ah - a.StripY, ch[t], S);
                if (a.Count() > best.Count())
                    best = a;
            }
        }
    }
    // Not even one cell fits either way round, so the plan is empty; PackOneSize and
    // ComputeSheetGeometry both treat that as too large.
    if (best.Count() < 1)
        return plan;

    const int o = best.Turned ? 1 : 0, t = 1 - o;
    for (int64_t r = 0; r < best.Rows; ++r)
        for (int64_t c = 0; c < best.Cols; ++c) {
            const int64_t x = c * (cw[o] + S), y = r * (ch[o] + S);
            plan.Cells.push_back({TRect{int(x), int(y), int(x + cw[o]), int(y + ch[o])}, o == 1});
        }
    for (int64_t r = 0; r < best.StripRows; ++r)
        for (int64_t c = 0; c < best.StripCols; ++c) {
            const int64_t x = best.StripX + c * (cw[t] + S), y = best.StripY + r * (ch[t] + S);
            plan.Cells.push_back({TRect{int(x), int(y), int(x + cw[t]), int(y + ch[t])}, t == 1});
        }
    // Grid cells were pushed before strip cells; the sort puts them in reading order, by top and
    // then by left, which is the order in which PackOneSize hands them to copies.
    std::stable_sort(plan.Cells.begin(), plan.Cells.end(), [](const TPlannedCell &a, const TPlannedCell &b) {
        return a.Rect.Top != b.Rect.Top ? a.Rect.Top < b.Rect.Top : a.Rect.Left < b.Rect.Left;
    });
    // The block's extent is its farthest right and bottom edge; cells start at 0, 0 and no spacing
    // trails, so callers centre the block with (area − block) / 2.
    for (const TPlannedCell &cell : plan.Cells) {
        plan.BlockWidth = std::max(plan.BlockWidth, cell.Rect.Right);
        plan.BlockHeight = std::max(plan.BlockHeight, cell.Rect.Bottom);
    }
    return plan;
}
