/*
 * Keeps a print job's pictures as two parallel vectors, the entries and their pixel sizes. Every
 * method that changes the list changes both vectors together, so one index names the same picture
 * in each. Free functions work over an entries plan: scaling it to a preview width, deriving each
 * entry's printed resolution, finding the cell under a point, moving a cell's crop centre by a
 * drag, and checking crop-mark lines. The two mark checks share one walk over every marker line of
 * every cell and drop lines that cover no pixel.
 */
#include "layout/JobPictures.h"

#include "layout/SheetRenderer.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

QString Absolute(const QString &File)
{
    // Qt's absoluteFilePath does not resolve symbolic links, so two paths to one file through a
    // link count as different files.
    return QFileInfo(File).absoluteFilePath();
}

// Line(sheet, cell, pixels) for each crop-mark line around every cell of the plan, as the sheet
// draws it (lines that cover no pixel left out).
template <typename TLine> void ForEachCellMarkLine(const TEntriesPlan &Plan, TLine Line)
{
    const TSheetGeometry &g = Plan.Sheet;
    for (const TEntrySheet &sheet : Plan.Sheets)
        for (const TEntryCell &c : sheet.Cells) {
            TMarkerPlace place;
            place.Outer = c.Outer;
            place.MarkerLength = g.MarkerLength;
            place.Spacing = g.Spacing;
            ForEachMarkerLine(c.Cell, g.MarkerStyle, place, [&](double X1, double Y1, double X2, double Y2) {
                const TRect r = MarkerLinePixels(X1, Y1, X2, Y2);
                if (!r.IsEmpty())
                    Line(sheet, c, r);
            });
        }
}

} // namespace

int TJobPictures::IndexOf(const QString &File) const
{
    const QString wanted = Absolute(File);
    // A linear scan that recomputes each stored entry's absolute path on every call.
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (Absolute(FEntries[i].Picture) == wanted)
            return int(i);
    return -1;
}

bool TJobPictures::Append(const TJobEntry &Entry, QSize Size)
{
    // Duplicates are compared by absolute path, so "a.jpg" and "./a.jpg" in the same folder count
    // as one file.
    if (Size.width() < 1 || Size.height() < 1 || IndexOf(Entry.Picture) >= 0)
        return false;
    FEntries.push_back(Entry);
    FSizes.push_back(Size);
    return true;
}

void TJobPictures::Replace(int Index, const TJobEntry &Entry, QSize Size)
{
    // An out-of-range index is ignored without a signal; unlike Append, the size and duplicate
    // checks are not made.
    if (Index < 0 || Index >= Count())
        return;
    FEntries[size_t(Index)] = Entry;
    FSizes[size_t(Index)] = Size;
}

bool TJobPictures::Remove(int Index)
{
    if (Index < 0 || Index >= Count())
        return false;
    FEntries.erase(FEntries.begin() + Index);
    FSizes.erase(FSizes.begin() + Index);
    return true;
}

bool TJobPictures::Move(int From, int To)
{
    if (From < 0 || From >= Count() || To < 0 || To >= Count())
        return false;
    // For example, with From=1 and To=3, [a,b,c,d,e] becomes [a,c,d,b,e]; with From=3 and To=1 it
    // becomes [a,d,b,c,e]. When From equals To nothing moves, yet true is returned.
    const auto move = [From, To](auto &List) {
        if (From < To)
            std::rotate(List.begin() + From, List.begin() + From + 1, List.begin() + To + 1);
        else if (From > To)
            std::rotate(List.begin() + To, List.begin() + From, List.begin() + From + 1);
    };
    // The same rotation applied to both vectors keeps each size beside its entry.
    move(FEntries);
    move(FSizes);
    return true;
}

void TJobPictures::Clear()
{
    FEntries.clear();
    FSizes.clear();
}

TEntriesPlan ScaleEntriesPlan(const TEntriesPlan &Plan, int Width)
{
    TEntriesPlan scaled = Plan;
    TSheetGeometry &g = scaled.Sheet;
    // A width under 1 or a sheet of zero width returns an unscaled copy, which also prevents a
    // division by zero.
    if (Width < 1 || Plan.Sheet.SheetWidth < 1)
        return scaled;
    // For example, a sheet 2480 wide shown at 620 gives k=0.25; a margin of 118 becomes
    // RoundHalfEven(29.5)=30.
    const double k = double(Width) / Plan.Sheet.SheetWidth;
    const auto len = [k](int V) { return RoundHalfEven(V * k); };
    // Each edge is rounded on its own rather than as position plus width, so two rectangles that
    // share an edge still share it after rounding.
    const auto rect = [&len](const TRect &R) { return TRect{len(R.Left), len(R.Top), len(R.Right), len(R.Bottom)}; };
    g.SheetWidth = Width;
    // The height is kept at 1 or more, so a very narrow preview never yields a sheet of zero
    // height.
    g.SheetHeight = std::max(1, len(g.SheetHeight));
    g.MarginLeft = len(g.MarginLeft);
    g.MarginTop = len(g.MarginTop);
    g.MarginRight = len(g.MarginRight);
    g.MarginBottom = len(g.MarginBottom);
    g.Spacing = len(g.Spacing);
    g.MarkerLength = len(g.MarkerLength);
    g.ColumnStep = len(g.ColumnStep);
    g.RowStep = len(g.RowStep);
    g.First = rect(g.First);
    for (TCopyCell &c : g.Cells)
        c.Rect = rect(c.Rect);
    // The resolution is scaled with the lengths, so sizes taken from Dpi keep the same share of
    // the sheet; it never drops below 1.
    g.Dpi = std::max(1, len(g.Dpi));
    scaled.CaptionLine = len(scaled.CaptionLine);
    for (TEntrySheet &sheet : scaled.Sheets) {
        sheet.Header = rect(sheet.Header);
        for (TEntryCell &c : sheet.Cells) {
            c.Cell = rect(c.Cell);
            c.Image = rect(c.Image);
            c.Caption = rect(c.Caption);
        }
    }
    return scaled;
}

std::vector<double> EntryResolutions(const TEntriesPlan &Plan, const std::vector<QSize> &Sizes)
{
    std::vector<double> ppi(Sizes.size(), 0.0);
    const double dpi = Plan.Sheet.Dpi;
    for (const TEntrySheet &sheet : Plan.Sheets)
        for (const TEntryCell &c : sheet.Cells) {
            // Cells with no valid entry, and cells with an empty image area, are skipped; this
            // also prevents a division by zero width or height below.
            if (c.Entry < 0 || size_t(c.Entry) >= Sizes.size() || c.Image.IsEmpty())
                continue;
            const QSize s = Sizes[size_t(c.Entry)];
            // In a turned cell the picture's width runs down the cell, so the two dimensions are
            // swapped.
            const int pw = c.Turned ? s.height() : s.width(), ph = c.Turned ? s.width() : s.height();
            // For example, at 300 dpi a picture 3000 px across in an image 1500 px wide gives 600;
            // 2000 px down over 1200 px gives 500. The cell's value is the smaller, 500.
            const double across = dpi * pw / c.Image.Width(), down = dpi * ph / c.Image.Height();
            const double cell = std::min(across, down);
            double &lowest = ppi[size_t(c.Entry)];
            // 0 means that no cell has been seen yet, so the first cell sets the value and later
            // cells can only lower it.
            lowest = lowest > 0 ? std::min(lowest, cell) : cell;
        }
    return ppi;
}

int EntryCellAt(const TEntriesPlan &Plan, int Sheet, double X, double Y)
{
    if (Sheet < 0 || size_t(Sheet) >= Plan.Sheets.size())
        return -1;
    const std::vector<TEntryCell> &cells = Plan.Sheets[size_t(Sheet)].Cells;
    for (size_t i = 0; i < cells.size(); ++i) {
        const TRect &r = cells[i].Cell;
        // The ranges are half-open, so of two touching cells only the one whose left or top edge
        // lies on the point matches.
        if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom)
            return int(i);
    }
    return -1;
}

int DragEntryCrop(TJobPictures &Pictures, const TEntriesPlan &Plan, int Sheet, int Cell, double Dx, double Dy)
{
    // On an index sheet the crop is not dragged.
    if (Plan.Contact.Active() || Sheet < 0 || size_t(Sheet) >= Plan.Sheets.size())
        return -1;
    const std::vector<TEntryCell> &cells = Plan.Sheets[size_t(Sheet)].Cells;
    if (Cell < 0 || size_t(Cell) >= cells.size())
        return -1;
    const TEntryCell &c = cells[size_t(Cell)];
    if (c.Entry < 0 || c.Entry >= Pictures.Count())
        return -1;
    TJobEntry &e = Pictures.Entry(c.Entry);
    // The cell as the sheet draws the entry's copies: its geometry with the entry's fit and crop.
    TSheetGeometry g = Plan.Sheet;
    // The plan's sheet geometry carries sheet-wide fit and crop, so the entry's own values replace
    // them before the drag is measured.
    g.CopyFit = e.Fit;
    g.CropX = e.CropX;
    g.CropY = e.CropY;
    TCopyCell shown;
    shown.Rect = c.Cell;
    shown.CellTurned = c.CellTurned;
    shown.Turned = c.Turned;
    const QSize size = Pictures.Size(c.Entry);
    double x = e.CropX, y = e.CropY;
    DragCropCentre(size.width(), size.height(), shown, g, Dx, Dy, &x, &y);
    // An unchanged centre (a picture shown whole, or a crop already at its edge) returns -1 and
    // leaves the entry untouched.
    if (x == e.CropX && y == e.CropY)
        return -1;
    e.CropX = x;
    e.CropY = y;
    return c.Entry;
}

TEntryMarksCut EntryMarksCutOff(const TEntriesPlan &Plan, const TPrinterMargins &Strips)
{
    TEntryMarksCut result;
    const TSheetGeometry &g = Plan.Sheet;
    if (!Plan.Drawable || Plan.Contact.Active() || g.MarkerStyle == TMarkerStyle::None)
        return result;
    // The strips are in inches, so they are multiplied by Dpi to get sheet pixels; 0.25 in at 300
    // dpi is 75 px.
    const double left = double(Strips.Left) * g.Dpi, top = double(Strips.Top) * g.Dpi;
    const double right = g.SheetWidth - double(Strips.Right) * g.Dpi;
    const double bottom = g.SheetHeight - double(Strips.Bottom) * g.Dpi;
    std::set<int> offPaper, inStrips;
    ForEachCellMarkLine(Plan, [&](const TEntrySheet &, const TEntryCell &c, const TRect &r) {
        // A line past the paper's edge counts only as off paper, never also as in the strips.
        if (r.Left < 0 || r.Top < 0 || r.Right > g.SheetWidth || r.Bottom > g.SheetHeight)
            offPaper.insert(c.Entry);
        else if (r.Left < left || r.Top < top || r.Right > right || r.Bottom > bottom)
            inStrips.insert(c.Entry);
    });
    // Marks off the paper outrank marks in the strips: if any entry has marks off the paper, the
    // strip findings are not reported.
    const std::set<int> &lost = offPaper.empty() ? inStrips : offPaper;
    if (lost.empty())
        return result;
    result.Cut = offPaper.empty() ? TMarkersCut::InStrips : TMarkersCut::OffPaper;
    // A single entry is named only when exactly one entry is affected.
    result.Entry = lost.size() == 1 ? *lost.begin() : -1;
    return result;
}

TEntryMarksOver EntryMarksOverCopies(const TEntriesPlan &Plan)
{
    TEntryMarksOver result;
    const TSheetGeometry &g = Plan.Sheet;
    if (!Plan.Drawable || Plan.Contact.Active() || g.MarkerStyle == TMarkerStyle::None)
        return result;
    std::set<int> over;
    ForEachCellMarkLine(Plan, [&](const TEntrySheet &sheet, const TEntryCell &c, const TRect &r) {
        for (const TEntryCell &o : sheet.Cells) {
            // The other copy without its edge rows and columns.
            const TRect inner{o.Cell.Left + 1, o.Cell.Top + 1, o.Cell.Right - 1, o.Cell.Bottom - 1};
            // The cell's own rectangle is skipped. The overlap test is strict, so a line that only
            // touches the shrunken rectangle does not count.
            if (&o != &c && r.Left < inner.Right && r.Right > inner.Left && r.Top < inner.Bottom && r.Bottom > inner.Top)
                over.insert(c.Entry);
        }
    });
    result.Any = !over.empty();
    result.Entry = over.size() == 1 ? *over.begin() : -1;
    return result;
}
