#include "layout/DrawEntriesJob.h"

#include "imaging/ColorProfile.h"
#include "imaging/OrvoImageUtils.h"
#include "imaging/ParallelBands.h"
#include "layout/DateTaken.h"
#include "layout/PrintSizes.h"
#include "layout/SheetRenderer.h"
#include "support/Logs.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <new>
#include <thread>
#include <tuple>

namespace {

bool Wide(int W, int H) { return W > H; }
bool Tall(int W, int H) { return W < H; }

// The sides of each cell that face no other cell across at most the spacing: normal crop marks
// go there, as on a sheet of one size they go around the block.
void MarkOuterSides(std::vector<TEntryCell> &Cells, int Spacing)
{
    const int gap = Spacing + 1;
    for (TEntryCell &c : Cells) {
        int outer = osLeft | osTop | osRight | osBottom;
        for (const TEntryCell &o : Cells) {
            if (&o == &c)
                continue;
            const bool rows = o.Cell.Top < c.Cell.Bottom && o.Cell.Bottom > c.Cell.Top;
            const bool cols = o.Cell.Left < c.Cell.Right && o.Cell.Right > c.Cell.Left;
            if (rows && o.Cell.Right <= c.Cell.Left && c.Cell.Left - o.Cell.Right <= gap)
                outer &= ~osLeft;
            if (rows && o.Cell.Left >= c.Cell.Right && o.Cell.Left - c.Cell.Right <= gap)
                outer &= ~osRight;
            if (cols && o.Cell.Bottom <= c.Cell.Top && c.Cell.Top - o.Cell.Bottom <= gap)
                outer &= ~osTop;
            if (cols && o.Cell.Top >= c.Cell.Bottom && o.Cell.Top - c.Cell.Bottom <= gap)
                outer &= ~osBottom;
        }
        c.Outer = outer;
    }
}

QString Millimetres(int Px, int Dpi)
{
    return QString::number(Px * 25.4 / std::max(1, Dpi), 'f', 0);
}

} // namespace

TEntriesPlan PlanEntrySheets(const TLayoutSettings &Base, const std::vector<TJobEntry> &Entries,
                             const std::vector<QSize> &Sizes, const TContactSheetChoice &Contact)
{
    TEntriesPlan plan;
    plan.Contact = Contact;
    // The sheet of a one-pixel picture at natural size: its paper, margins and spacing are the
    // job's, whatever the pictures.
    TLayoutSettings s = Base;
    s.Placement = TPlacement::TopLeft;
    s.Copies = 1;
    s.PictureWidth = s.PictureHeight = 1;
    plan.Sheet = ComputeSheetGeometry(s);
    plan.Sheet.MarkerStyle = Base.MarkerStyle;
    if (!plan.Sheet.Drawable) {
        plan.Problem = plan.Sheet.Problem;
        return plan;
    }
    if (Entries.empty() || Sizes.size() != Entries.size()) {
        plan.Problem = QStringLiteral("There are no pictures to lay out.");
        return plan;
    }
    const TSheetGeometry &g = plan.Sheet;
    const TRect area = g.Printable();

    if (Contact.Active()) {
        const int lines = ((Contact.Captions & cpName) ? 1 : 0) + ((Contact.Captions & cpDate) ? 1 : 0);
        plan.CaptionLine = CaptionLineHeight(CaptionPointSize, g.Dpi);
        TContactSheetGrid grid;
        grid.Columns = Contact.Columns;
        grid.Rows = Contact.Rows;
        grid.Spacing = g.Spacing;
        grid.CaptionHeight = lines * plan.CaptionLine;
        grid.HeaderHeight = CaptionLineHeight(HeaderPointSize, g.Dpi);
        std::vector<TSize> sizes;
        for (const QSize &size : Sizes)
            sizes.push_back({size.width(), size.height()});
        const TContactSheetLayout layout = LayOutContactSheets(area, grid, sizes);
        if (layout.Problem != TContactSheetProblem::None) {
            plan.Problem = QStringLiteral("A grid of %1 × %2 pictures with their captions does not fit in the printable "
                                          "area (%3 × %4 mm).")
                               .arg(Contact.Columns)
                               .arg(Contact.Rows)
                               .arg(Millimetres(area.Width(), g.Dpi), Millimetres(area.Height(), g.Dpi));
            return plan;
        }
        for (const TContactSheetPage &page : layout.Sheets) {
            TEntrySheet sheet;
            sheet.Header = page.Header;
            for (const TContactCell &c : page.Cells) {
                TEntryCell cell;
                cell.Entry = c.Picture;
                cell.Cell = c.Cell;
                cell.Image = c.Fitted;
                cell.Caption = c.Caption;
                sheet.Cells.push_back(cell);
            }
            plan.Sheets.push_back(std::move(sheet));
        }
        plan.Drawable = true;
        return plan;
    }

    const TPackResult packed = PackMixedSizes(area.Width(), area.Height(), g.Spacing, PackEntriesFor(Entries, g.Dpi));
    if (packed.TooLarge >= 0) {
        const TJobEntry &e = Entries[size_t(packed.TooLarge)];
        plan.ProblemEntry = packed.TooLarge;
        plan.Problem = QStringLiteral("The print size %1 of \"%2\" is larger than the printable area (%3 × %4 mm).")
                           .arg(PrintSizeText(e.Size), QDir::toNativeSeparators(e.Picture),
                                Millimetres(area.Width(), g.Dpi), Millimetres(area.Height(), g.Dpi));
        return plan;
    }
    for (const TPackedSheet &p : packed.Sheets) {
        TEntrySheet sheet;
        for (const TPackedCell &c : p.Cells) {
            const TJobEntry &e = Entries[size_t(c.Entry)];
            const QSize &size = Sizes[size_t(c.Entry)];
            TEntryCell cell;
            cell.Entry = c.Entry;
            cell.Cell = {area.Left + c.Rect.Left, area.Top + c.Rect.Top, area.Left + c.Rect.Right,
                         area.Top + c.Rect.Bottom};
            cell.CellTurned = c.CellTurned;
            const int cw = cell.Cell.Width(), ch = cell.Cell.Height();
            const int pw = size.width(), ph = size.height();
            cell.Turned = e.Turn && ((Wide(pw, ph) && Tall(cw, ch)) || (Tall(pw, ph) && Wide(cw, ch)));
            cell.Image = e.Fit == TCopyFit::Whole ? FitBounds(cell.Cell, cell.Turned ? ph : pw, cell.Turned ? pw : ph)
                                                  : cell.Cell;
            sheet.Cells.push_back(cell);
        }
        MarkOuterSides(sheet.Cells, g.Spacing);
        plan.Sheets.push_back(std::move(sheet));
    }
    plan.Drawable = !plan.Sheets.empty();
    if (!plan.Drawable)
        plan.Problem = QStringLiteral("There are no pictures to lay out.");
    return plan;
}

TOrientation EntriesOrientation(TLayoutSettings Base, const std::vector<TJobEntry> &Entries,
                                const std::vector<QSize> &Sizes, const TContactSheetChoice &Contact)
{
    if (Contact.Active())
        return TOrientation::Portrait;
    const auto sheets = [&](TOrientation O) {
        Base.Orientation = O;
        const TEntriesPlan plan = PlanEntrySheets(Base, Entries, Sizes, Contact);
        return plan.Drawable ? plan.Sheets.size() : size_t(-1);
    };
    return sheets(TOrientation::Landscape) < sheets(TOrientation::Portrait) ? TOrientation::Landscape
                                                                             : TOrientation::Portrait;
}

QStringList CaptionLines(const QString &Picture, int Parts)
{
    QStringList lines;
    if (Parts & cpName)
        lines << QFileInfo(Picture).fileName();
    if (Parts & cpDate) {
        const QDateTime taken = PictureDateTaken(Picture);
        // ISO order reads the same in every language and sorts as it should.
        lines << (taken.isValid() ? taken.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString());
    }
    return lines;
}

QString HeaderFolder(const TEntriesPlan &Plan, const std::vector<TJobEntry> &Entries, int Sheet)
{
    if (Sheet < 0 || size_t(Sheet) >= Plan.Sheets.size() || Plan.Sheets[size_t(Sheet)].Cells.empty())
        return {};
    const int entry = Plan.Sheets[size_t(Sheet)].Cells.front().Entry;
    return QDir::toNativeSeparators(QFileInfo(Entries[size_t(entry)].Picture).absolutePath());
}

namespace {

// Rows per band, as the single-picture run takes them: a band of about 16 MB.
int BandRows(int Width, int Height)
{
    constexpr qint64 BandBytes = 16 << 20;
    const qint64 rowBytes = qint64(std::max(1, Width)) * 4;
    return int(std::clamp<qint64>(BandBytes / rowBytes, std::min(32, Height), std::min(512, Height)));
}

TRect InBand(const TRect &R, int Top)
{
    return {R.Left, R.Top - Top, R.Right, R.Bottom - Top};
}

// A copy of one picture made for cells of one size: which entry, the size, turned or not.
using TCopyKey = std::tuple<int, int, int, bool>;

struct TCopyWork;

// The most the copies made ahead for one sheet may take (a sheet of 100 index cells at 300 dpi
// takes about 10 MB, four 13 x 18 cm copies about 52 MB).
constexpr qint64 CopiesAheadBudget = 64 << 20;

class TEntriesRun
{
public:
    TEntriesRun(const TEntriesPlan &Plan, const TLayoutSettings &Settings, const std::vector<TJobEntry> &Entries,
                TSheetSink &Sink, const TDrawPagesCallbacks &Callbacks)
        : FPlan(Plan), FSettings(Settings), FEntries(Entries), FSink(Sink), FCallbacks(Callbacks)
    {
    }
    TDrawEntriesResult Run();

private:
    const TSheetGeometry &g() const { return FPlan.Sheet; }
    bool Contact() const { return FPlan.Contact.Active(); }
    // Where a cell's copy goes: the cell, or an index sheet's picture area above the caption.
    TRect CopyRect(const TEntryCell &C) const
    {
        return Contact() ? TRect{C.Cell.Left, C.Cell.Top, C.Cell.Right, C.Caption.Top} : C.Cell;
    }
    TCopyKey KeyOf(const TEntryCell &C) const
    {
        const TRect r = CopyRect(C);
        return {C.Entry, r.Width(), r.Height(), C.Turned};
    }
    bool StopAsked();
    void Advance();
    TCopyWork PlanCopies(int Sheet, int Entry) const;
    bool KeepCopies(TCopyWork &Work);
    bool MakeCopiesNow(int Sheet, int Entry);
    bool MakeCopiesAhead(int Sheet);
    bool DrawSheet(int Sheet);
    void DrawText(TBitmap32 &Band, int Top, int Sheet);

    const TEntriesPlan &FPlan;
    const TLayoutSettings &FSettings;
    const std::vector<TJobEntry> &FEntries;
    TSheetSink &FSink;
    const TDrawPagesCallbacks &FCallbacks;
    TDrawEntriesResult FResult;
    std::map<TCopyKey, TBitmap32> FCopies; // the copies the bands still need
    std::map<TCopyKey, int> FUses;         // cells still to be finished per copy
    std::map<int, QStringList> FCaptions;  // the captions of the sheet being drawn, by entry
    TColorProfile FOutputProfile;
    int FWorkTotal = 0;
    int FWorkDone = 0;
};

bool TEntriesRun::StopAsked()
{
    if (!FResult.Stopped && FCallbacks.Stopped && FCallbacks.Stopped())
        FResult.Stopped = true;
    return FResult.Stopped;
}

void TEntriesRun::Advance()
{
    if (FWorkDone < FWorkTotal)
        ++FWorkDone;
    if (FCallbacks.Progress)
        FCallbacks.Progress(FWorkTotal, FWorkDone);
}

// One picture's copies still missing on a sheet: its cells there as one sheet of it alone (for
// the size the decode needs) and the copy each needs.
struct TCopyWork
{
    int Entry = 0;
    TSheetGeometry Cells;
    std::vector<TCopyKey> Keys; // one per cell of Cells
    qint64 Bytes = 0;           // the copies' pixels
    std::vector<TBitmap32> Copies;
    QString Error; // why the picture could not be read; empty when it was
    bool Failed = false;
};

// Decodes the picture of Work once, at the size its cells need, and makes one copy per cell
// size; the picture is dropped on return. Touches nothing but Work, so pictures may be made on
// several threads at once.
void MakeCopies(TCopyWork &Work, const TJobEntry &Entry, const TOutputConversion &Printer)
{
    const QSize header = UprightPictureFileSize(Entry.Picture);
    const TPictureSizeHint need = PictureSizeForCopies(Work.Cells, header.width(), header.height());
    TBitmap32 picture;
    QString why;
    try {
        why = LoadPictureToBitmap32(&picture, Entry.Picture, need);
    } catch (...) {
        why = ThrownReason(std::current_exception());
    }
    if (!why.isEmpty() || picture.Empty()) {
        Work.Failed = true;
        Work.Error = LoadErrorForUser(why.isEmpty() ? QStringLiteral("Invalid image format") : why);
        return;
    }
    picture.Resampler = TResampler::Linear;
    picture.DrawMode = dmBlend;
    const TColorProfile profile = ReadPictureProfile(Entry.Picture);
    const int pw = picture.Width(), ph = picture.Height();
    std::map<TCopyKey, TBitmap32> made;
    for (size_t i = 0; i < Work.Keys.size(); ++i) {
        const TCopyCell &cc = Work.Cells.Cells[i];
        if (made.count(Work.Keys[i])) {
            Work.Copies.push_back(made[Work.Keys[i]]); // shares the pixels
            continue;
        }
        const int w = cc.Rect.Width(), h = cc.Rect.Height();
        // White around a whole picture and under its transparent parts, as on the sheet.
        TBitmap32 copy = NewBlankSheet(w, h);
        if (copy.Empty())
            throw std::bad_alloc();
        TCopyCell at = cc;
        at.Rect = {0, 0, w, h};
        const TCellDrawing d = PrintSizeCellDrawing(cc.Turned ? ph : pw, cc.Turned ? pw : ph, at, Work.Cells);
        if (cc.Turned)
            copy.DrawTurned(d.Dst, d.Src, picture);
        else
            copy.Draw(d.Dst, d.Src, picture);
        if (Printer.Active())
            ConvertToOutput(copy, profile, Printer);
        else
            ConvertToSrgb(copy, profile);
        copy.DrawMode = dmOpaque;
        copy.Resampler = TResampler::Nearest; // same size from here on: a straight copy
        made[Work.Keys[i]] = copy;
        Work.Copies.push_back(copy);
    }
}

// The copies of Entry that Sheet still needs.
TCopyWork TEntriesRun::PlanCopies(int Sheet, int Entry) const
{
    const TJobEntry &e = FEntries[size_t(Entry)];
    TCopyWork work;
    work.Entry = Entry;
    work.Cells = g();
    work.Cells.CopyFit = Contact() ? TCopyFit::Whole : e.Fit;
    work.Cells.CropX = e.CropX;
    work.Cells.CropY = e.CropY;
    work.Cells.Cells.clear();
    for (const TEntryCell &c : FPlan.Sheets[size_t(Sheet)].Cells) {
        const TCopyKey key = KeyOf(c);
        if (c.Entry != Entry || FCopies.count(key)
            || std::find(work.Keys.begin(), work.Keys.end(), key) != work.Keys.end())
            continue;
        TCopyCell cc;
        cc.Rect = CopyRect(c);
        cc.CellTurned = c.CellTurned;
        cc.Turned = c.Turned;
        work.Cells.Cells.push_back(cc);
        work.Keys.push_back(key);
        work.Bytes += qint64(cc.Rect.Width()) * cc.Rect.Height() * 4;
    }
    if (!work.Keys.empty()) {
        work.Cells.First = work.Cells.Cells.front().Rect;
        work.Cells.Columns = int(work.Cells.Cells.size());
        work.Cells.Rows = 1;
    }
    return work;
}

bool TEntriesRun::KeepCopies(TCopyWork &Work)
{
    if (Work.Failed) {
        FResult.Picture = FEntries[size_t(Work.Entry)].Picture;
        FResult.Error = Work.Error;
        return false;
    }
    for (size_t i = 0; i < Work.Keys.size() && i < Work.Copies.size(); ++i)
        FCopies[Work.Keys[i]] = std::move(Work.Copies[i]);
    return true;
}

// One picture's copies, made on this thread when a band first needs them.
bool TEntriesRun::MakeCopiesNow(int Sheet, int Entry)
{
    TCopyWork work = PlanCopies(Sheet, Entry);
    if (work.Keys.empty())
        return true;
    MakeCopies(work, FEntries[size_t(Entry)], FSettings.PrinterProfile);
    return KeepCopies(work);
}

// Decoding is most of the work of a sheet of many pictures: the pictures of a sheet are made
// ahead on every core, top first, as long as their copies stay within the budget; the rest are
// made as their bands come. A stop is heard between two pictures.
bool TEntriesRun::MakeCopiesAhead(int Sheet)
{
    const TEntrySheet &sheet = FPlan.Sheets[size_t(Sheet)];
    std::vector<int> entries;
    std::vector<const TEntryCell *> byTop;
    for (const TEntryCell &c : sheet.Cells)
        byTop.push_back(&c);
    std::stable_sort(byTop.begin(), byTop.end(),
                     [](const TEntryCell *a, const TEntryCell *b) { return a->Cell.Top < b->Cell.Top; });
    std::vector<TCopyWork> works;
    qint64 bytes = 0;
    for (const TEntryCell *c : byTop) {
        if (std::find(entries.begin(), entries.end(), c->Entry) != entries.end())
            continue;
        entries.push_back(c->Entry);
        TCopyWork work = PlanCopies(Sheet, c->Entry);
        if (work.Keys.empty())
            continue;
        if (bytes + work.Bytes > CopiesAheadBudget)
            break;
        bytes += work.Bytes;
        works.push_back(std::move(work));
    }
    if (works.empty())
        return true;
    // The pictures are made on the band workers, this thread among them; a stop is heard between
    // two pictures on this thread, the one the callbacks belong to. A throw ends the others and
    // comes back here.
    std::atomic<bool> abandon{false};
    const std::thread::id jobThread = std::this_thread::get_id();
    ForEachBand(int(works.size()), [&](int Index) {
        if (abandon)
            return;
        TCopyWork &work = works[size_t(Index)];
        MakeCopies(work, FEntries[size_t(work.Entry)], FSettings.PrinterProfile);
        if (std::this_thread::get_id() == jobThread && StopAsked())
            abandon = true;
    });
    if (FResult.Stopped)
        return false;
    // The first picture of the sheet that could not be read is the one named.
    for (TCopyWork &w : works)
        if (!KeepCopies(w))
            return false;
    return true;
}

// Captions and the header, drawn into the band's own pixels at the sheet's resolution.
void TEntriesRun::DrawText(TBitmap32 &Band, int Top, int Sheet)
{
    const TEntrySheet &sheet = FPlan.Sheets[size_t(Sheet)];
    const int bottom = Top + Band.Height();
    const auto crosses = [&](const TRect &R) { return !R.IsEmpty() && R.Top < bottom && R.Bottom > Top; };
    bool any = crosses(sheet.Header);
    for (const TEntryCell &c : sheet.Cells)
        any = any || crosses(c.Caption);
    if (!any)
        return;
    // Every band pixel is opaque, so the band reads as RGB32, which QPainter draws on fastest.
    QImage view(reinterpret_cast<uchar *>(Band.ScanLine(0)), Band.Width(), Band.Height(),
                Band.Image().bytesPerLine(), QImage::Format_RGB32);
    QPainter painter(&view);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(0, -Top);
    painter.setPen(Qt::black);
    QFont font = QGuiApplication::font();
    const auto pixels = [this](double Points) { return std::max(1, int(std::lround(Points * g().Dpi / 72.0))); };
    if (crosses(sheet.Header)) {
        QFont bold = font;
        bold.setPixelSize(pixels(HeaderPointSize));
        painter.setFont(bold);
        const QRect r(sheet.Header.Left, sheet.Header.Top, sheet.Header.Width(), sheet.Header.Height());
        const QString page = FPlan.Contact.PageText.arg(Sheet + 1).arg(FPlan.Sheets.size());
        const QFontMetrics metrics(bold);
        const int pageWidth = metrics.horizontalAdvance(page);
        painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, page);
        const QString folder = metrics.elidedText(HeaderFolder(FPlan, FEntries, Sheet), Qt::ElideMiddle,
                                                  std::max(0, r.width() - pageWidth - pixels(HeaderPointSize)));
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, folder);
    }
    font.setPixelSize(pixels(CaptionPointSize));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    for (const TEntryCell &c : sheet.Cells) {
        if (!crosses(c.Caption))
            continue;
        // A caption may cross two bands: its picture's metadata is read once.
        auto known = FCaptions.find(c.Entry);
        if (known == FCaptions.end())
            known = FCaptions.emplace(c.Entry, CaptionLines(FEntries[size_t(c.Entry)].Picture, FPlan.Contact.Captions)).first;
        const QStringList &lines = known->second;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRect r(c.Caption.Left, c.Caption.Top + int(i) * FPlan.CaptionLine, c.Caption.Width(), FPlan.CaptionLine);
            painter.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter,
                             metrics.elidedText(lines[i], Qt::ElideMiddle, r.width()));
        }
    }
}

bool TEntriesRun::DrawSheet(int Sheet)
{
    const TEntrySheet &sheet = FPlan.Sheets[size_t(Sheet)];
    const int width = g().SheetWidth, height = g().SheetHeight;
    TSheetPage page;
    page.Width = width;
    page.Height = height;
    page.Opaque = true;
    page.Final = size_t(Sheet) + 1 == FPlan.Sheets.size();
    if (!FSink.BeginPage(page))
        return false;
    const int rows = BandRows(width, height);
    TBitmap32 band = NewSheetBand(width, rows);
    if (band.Empty()) {
        FResult.Error = QStringLiteral("Not enough memory for a band of %1 × %2 pixels.").arg(width).arg(rows);
        return false;
    }
    FCaptions.clear();
    if (!MakeCopiesAhead(Sheet))
        return false;
    std::vector<bool> done(sheet.Cells.size(), false);
    for (int top = 0; top < height; top += rows) {
        if (StopAsked())
            return false;
        const int bottom = top + rows;
        band.Clear(SheetWhite);
        for (size_t i = 0; i < sheet.Cells.size(); ++i) {
            const TEntryCell &c = sheet.Cells[i];
            const TRect r = CopyRect(c);
            if (r.Top >= bottom || r.Bottom <= top)
                continue;
            auto it = FCopies.find(KeyOf(c));
            if (it == FCopies.end()) {
                if (!MakeCopiesNow(Sheet, c.Entry))
                    return false;
                it = FCopies.find(KeyOf(c));
            }
            band.Draw(InBand(r, top), it->second.BoundsRect(), it->second);
        }
        if (!Contact())
            for (const TEntryCell &c : sheet.Cells) {
                TMarkerPlace place;
                place.Outer = c.Outer;
                place.MarkerLength = g().MarkerLength;
                place.Spacing = g().Spacing;
                DrawMarkers(band, c.Cell, g().MarkerStyle, place, top);
            }
        DrawText(band, top, Sheet);
        const int count = std::min(rows, height - top);
        const QImage &image = band.Image();
        if (!FSink.PageBand(QImage(image.constBits(), width, count, image.bytesPerLine(), QImage::Format_RGB32)))
            return false;
        Advance();
        // A copy no band below needs any more is dropped.
        for (size_t i = 0; i < sheet.Cells.size(); ++i) {
            const TEntryCell &c = sheet.Cells[i];
            if (done[i] || CopyRect(c).Bottom > bottom)
                continue;
            done[i] = true;
            const TCopyKey key = KeyOf(c);
            if (--FUses[key] <= 0)
                FCopies.erase(key);
        }
    }
    if (StopAsked())
        return false;
    if (!FSink.EndPage())
        return false;
    ++FResult.SheetsMade;
    Advance();
    return true;
}

TDrawEntriesResult TEntriesRun::Run()
{
    if (!FPlan.Drawable) {
        FResult.Error = FPlan.Problem;
        return FResult;
    }
    for (const TEntrySheet &sheet : FPlan.Sheets)
        for (const TEntryCell &c : sheet.Cells)
            ++FUses[KeyOf(c)];
    const int bands = (g().SheetHeight + BandRows(g().SheetWidth, g().SheetHeight) - 1)
                      / std::max(1, BandRows(g().SheetWidth, g().SheetHeight));
    FWorkTotal = int(FPlan.Sheets.size()) * (bands + 1);
    if (FCallbacks.Progress)
        FCallbacks.Progress(FWorkTotal, 0);
    if (StopAsked())
        return FResult;

    // Pictures of different profiles share a sheet: each copy is converted to sRGB (or to the
    // printer's profile), and the sheets are in that space.
    if (FSettings.PrinterProfile.Active())
        FOutputProfile = TColorProfile::FromIcc(FSettings.PrinterProfile.Icc);
    TSheetJobInfo info;
    info.Dpi = g().Dpi;
    info.SheetCount = int(FPlan.Sheets.size());
    info.SheetWidth = g().SheetWidth;
    info.SheetHeight = g().SheetHeight;
    info.Profile = FOutputProfile;
    bool ok = false;
    try {
        ok = FSink.Open(info);
        for (int s = 0; ok && s < int(FPlan.Sheets.size()); ++s)
            ok = DrawSheet(s);
        if (ok && StopAsked())
            ok = false;
    } catch (...) {
        FResult.Error = ThrownReason(std::current_exception());
        ok = false;
    }
    FCopies.clear();
    const TJobEnd end = ok ? TJobEnd::Completed
                        : FResult.Stopped && FResult.Error.isEmpty() ? TJobEnd::Cancelled
                                                                    : TJobEnd::Failed;
    const bool finished = FSink.Finish(end);
    if (ok && !finished)
        ok = false;
    if (!ok && !FResult.Stopped && FResult.Error.isEmpty()) {
        FResult.Error = FSink.Error();
        if (FResult.Error.isEmpty())
            FResult.Error = QStringLiteral("A sheet could not be output.");
    }
    if (FResult.Stopped) {
        FResult.Error.clear();
        FResult.Picture.clear();
    }
    FResult.Ok = ok;
    return FResult;
}

} // namespace

TDrawEntriesResult RunDrawEntries(const TEntriesPlan &Plan, const TLayoutSettings &Settings,
                                  const std::vector<TJobEntry> &Entries, TSheetSink &Sink,
                                  const TDrawPagesCallbacks &Callbacks)
{
    return TEntriesRun(Plan, Settings, Entries, Sink, Callbacks).Run();
}
