/*
 * Turns the user's index-sheet text into numbers and lays pictures out on index sheets. The grid
 * is computed once from the printable rectangle: equal cells truncated to whole pixels, the
 * spacing between them, and the block centred. Every sheet reuses those positions; only the
 * picture in each cell and its fitted rectangle change. The page text is one process-wide string
 * that the default getter and setter share.
 */
#include "layout/ContactSheet.h"

#include "layout/SheetLayout.h"

#include <QRegularExpression>

#include <algorithm>

#include <cstdint>

bool ParseContactGrid(const QString &Text, int *Columns, int *Rows)
{
    // Separators x, X, × or *, with spaces allowed around each part: "4 × 5" gives 4 and 5, while
    // "0x3" matches but fails the range check below. On false the outputs are left untouched.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,3})\\s*[x×X*]\\s*(\\d{1,3})\\s*$"));
    const QRegularExpressionMatch m = form.match(Text);
    if (!m.hasMatch())
        return false;
    const int c = m.captured(1).toInt(), r = m.captured(2).toInt();
    // Beyond 50 a side the cells of even a poster are too small to show a picture.
    if (c < 1 || r < 1 || c > 50 || r > 50)
        return false;
    *Columns = c;
    *Rows = r;
    return true;
}

namespace {

QString &ContactSheetPageText()
{
    static QString text = QStringLiteral("Page %1 of %2");
    return text;
}

} // namespace

QString DefaultContactSheetPageText()
{
    return ContactSheetPageText();
}

void SetDefaultContactSheetPageText(const QString &Text)
{
    ContactSheetPageText() = Text;
}

bool ParseCaptionParts(const QString &Text, int *Parts)
{
    const QString text = Text.trimmed().toLower();
    if (text == QLatin1String("none")) {
        *Parts = 0;
        return true;
    }
    int parts = 0;
    // Case and surrounding spaces are ignored. An unknown, repeated or empty word fails, so "" and
    // "name," are refused, and "date, name" gives cpName | cpDate = 3.
    for (const QString &word : text.split(QLatin1Char(','))) {
        const QString w = word.trimmed();
        const int part = w == QLatin1String("name") ? cpName : w == QLatin1String("date") ? cpDate : 0;
        if (part == 0 || (parts & part) != 0)
            return false;
        parts |= part;
    }
    *Parts = parts;
    return true;
}

int CaptionLineHeight(double PointSize, int Dpi)
{
    // Written as !(PointSize > 0) so that NaN is refused too. 10 points at 300 dpi give 10 × 1.2 ×
    // 300 / 72 = 50 pixels.
    if (!(PointSize > 0) || Dpi < 1)
        return 0;
    return RoundHalfEven(PointSize * 1.2 * Dpi / 72.0);
}

TContactSheetLayout LayOutContactSheets(const TRect &Printable, const TContactSheetGrid &Grid,
                                        const std::vector<TSize> &Pictures)
{
    TContactSheetLayout layout;
    if (Pictures.empty()) {
        layout.Problem = TContactSheetProblem::NoPictures;
        return layout;
    }
    const int64_t C = Grid.Columns, R = Grid.Rows;
    if (C < 1 || R < 1) {
        layout.Problem = TContactSheetProblem::NoGrid;
        return layout;
    }
    // Negative sizes count as 0; 64-bit values keep products such as (C - 1) × S from overflowing
    // int.
    const int64_t S = std::max(0, Grid.Spacing), caption = std::max(0, Grid.CaptionHeight);
    const int64_t header = std::max(0, Grid.HeaderHeight);
    const int64_t aw = int64_t(Printable.Right) - Printable.Left;
    const int64_t gridTop = Printable.Top + header + (header > 0 ? S : 0);
    const int64_t gh = Printable.Bottom - gridTop;
    // 1000 wide, 4 columns, spacing 10: (1000 - 30) / 4 = 242 a cell, a block of 998, so the grid
    // starts 1 pixel in.
    const int64_t cw = (aw - (C - 1) * S) / C, ch = (gh - (R - 1) * S) / R;
    // ch - caption is the picture area's height, since the caption strip takes the bottom of each
    // cell.
    if (aw < 1 || gh < 1 || cw < 1 || ch - caption < 1) {
        layout.Problem = TContactSheetProblem::NoRoom;
        return layout;
    }
    // What truncating the cell size leaves goes half to each side.
    const int64_t left = Printable.Left + (aw - (C * cw + (C - 1) * S)) / 2;
    const int64_t top = gridTop + (gh - (R * ch + (R - 1) * S)) / 2;
    const int64_t perSheet = C * R;
    const int64_t count = int64_t(Pictures.size());
    // Rounded up: 23 pictures at 4 × 5 make 2 sheets, the second with 3 cells.
    const int sheets = int((count + perSheet - 1) / perSheet);
    for (int s = 0; s < sheets; ++s) {
        TContactSheetPage page;
        page.Number = s + 1;
        page.Count = sheets;
        if (header > 0)
            page.Header = {Printable.Left, Printable.Top, Printable.Right, int(Printable.Top + header)};
        for (int64_t k = 0; k < perSheet && s * perSheet + k < count; ++k) {
            TContactCell cell;
            cell.Picture = int(s * perSheet + k);
            // Reading order: k % C is the column and k / C the row, the same positions on every
            // sheet.
            const int64_t x = left + (k % C) * (cw + S), y = top + (k / C) * (ch + S);
            cell.Cell = {int(x), int(y), int(x + cw), int(y + ch)};
            cell.Image = {int(x), int(y), int(x + cw), int(y + ch - caption)};
            cell.Caption = {int(x), int(y + ch - caption), int(x + cw), int(y + ch)};
            const TSize &size = Pictures[size_t(cell.Picture)];
            cell.Fitted = FitBounds(cell.Image, size.cx, size.cy);
            page.Cells.push_back(cell);
        }
        layout.Sheets.push_back(std::move(page));
    }
    return layout;
}
