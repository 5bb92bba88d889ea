#include "layout/DrawEntriesJob.h"

#include "imaging/ColorProfile.h"
#include "imaging/OrvoImageUtils.h"
#include "imaging/ParallelBands.h"
#include "imaging/decoders/DecodeContext.h"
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
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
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

QStringList CaptionLines(const QString &Picture, int Parts, const std::optional<QDateTime> &Taken)
{
    QStringList lines;
    if (Parts & cpName)
        lines << QFileInfo(Picture).fileName();
    if (Parts & cpDate) {
        const QDateTime taken = Taken ? *Taken : PictureDateTaken(Picture);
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

TRect InBand(const TRect &R, int Top)
{
    return {R.Left, R.Top - Top, R.Right, R.Bottom - Top};
}

// A copy of one picture made for cells of one size: which entry, the size, turned or not.
using TCopyKey = std::tuple<int, int, int, bool>;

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
    // A caption shows the date taken: read from the bytes the decode opened, not the file again.
    bool WantsDate = false;
    std::optional<QDateTime> Taken;
    std::exception_ptr Thrown; // what making the copies threw on a helper, for the job's thread
};

// How often a wait for a copy looks at the stop request.
constexpr auto StopLook = std::chrono::milliseconds(50);

class TEntriesRun
{
public:
    TEntriesRun(const TEntriesPlan &Plan, const TLayoutSettings &Settings, const std::vector<TJobEntry> &Entries,
                TSheetSink &Sink, const TDrawPagesCallbacks &Callbacks, const TCopiesAhead &Ahead)
        : FPlan(Plan), FSettings(Settings), FEntries(Entries), FSink(Sink), FCallbacks(Callbacks), FAheadLimit(Ahead)
    {
    }
    ~TEntriesRun() { StopHelpers(); }
    TEntriesRun(const TEntriesRun &) = delete;
    TEntriesRun &operator=(const TEntriesRun &) = delete;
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
    TCopyWork PlanCopies(int Sheet, int Entry, const std::set<TCopyKey> &Planned) const;
    void PlanAllCopies();
    void StartHelpers();
    void StopHelpers();
    void HelperLoop();
    void MakeWork(int Index, const std::atomic<bool> *Stop);
    bool KeepCopies(TCopyWork &Work);
    bool MakeCopiesUpTo(int Last);
    void DropCopy(const TCopyKey &Key);
    bool DrawSheet(int Sheet);
    void DrawText(TBitmap32 &Band, int Top, int Sheet);

    const TEntriesPlan &FPlan;
    const TLayoutSettings &FSettings;
    const std::vector<TJobEntry> &FEntries;
    TSheetSink &FSink;
    const TDrawPagesCallbacks &FCallbacks;
    const TCopiesAhead FAheadLimit;
    TDrawEntriesResult FResult;
    std::map<TCopyKey, TBitmap32> FCopies; // the copies the bands still need
    std::map<TCopyKey, int> FUses;         // cells still to be finished per copy
    std::map<TCopyKey, qint64> FCopyBytes; // the pixels of each copy kept

    // Every picture's copies, in the order the bands need them: sheet by sheet, top first. Helper
    // threads make them ahead, within the budget, while this thread draws and hands out bands;
    // this thread makes the ones a band needs that no helper has taken yet.
    std::vector<TCopyWork> FWorks;
    std::map<TCopyKey, int> FWorkOf; // the work that makes each copy
    int FKept = 0;                   // works whose copies are in FCopies (this thread only)
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<char> FMade;  // per work: 0 not taken, 1 being made, 2 made (under FLock)
    int FNext = 0;            // the first work not taken (under FLock)
    qint64 FAhead = 0;        // pixels of copies made or being made and not yet dropped (under FLock)
    bool FAbandon = false;    // the helpers take no more work (under FLock)
    std::atomic<bool> FStopDecodes{false}; // the helpers' decodes in hand end early
    std::vector<std::thread> FHelpers;
    std::map<int, QStringList> FCaptions;  // the captions of the sheet being drawn, by entry
    std::map<int, std::optional<QDateTime>> FTaken; // the dates read with the decodes, by entry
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

// Decodes the picture of Work once, at the size its cells need, and makes one copy per cell
// size; the picture is dropped on return. Its size, profile and pixels come from one open of the
// file. Touches nothing but Work, so pictures may be made on several threads at once; Stop, when
// set, ends the decode early.
void MakeCopies(TCopyWork &Work, const TJobEntry &Entry, const TOutputConversion &Printer,
                const std::atomic<bool> *Stop)
{
    TBitmap32 picture;
    TColorProfile profile;
    QString why;
    try {
        TPictureFile file(Entry.Picture);
        const QSize header = file.UprightSize();
        const TPictureSizeHint need = PictureSizeForCopies(Work.Cells, header.width(), header.height());
        TDecodeContext context(Stop);
        why = LoadErrorText(LoadPicture(&picture, Entry.Picture, need, context, &file));
        if (why.isEmpty() && !picture.Empty())
            profile = file.Profile();
        if (Work.WantsDate && file.Data())
            Work.Taken = PictureDateTaken(file.Data(), file.Size());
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

// The copies of Entry that Sheet needs and no earlier work makes (a copy is kept until the last
// band that shows it, on whichever sheet).
TCopyWork TEntriesRun::PlanCopies(int Sheet, int Entry, const std::set<TCopyKey> &Planned) const
{
    const TJobEntry &e = FEntries[size_t(Entry)];
    TCopyWork work;
    work.Entry = Entry;
    work.Cells = g();
    work.Cells.CopyFit = Contact() ? TCopyFit::Whole : e.Fit;
    work.Cells.CropX = e.CropX;
    work.Cells.CropY = e.CropY;
    work.Cells.Cells.clear();
    work.WantsDate = Contact() && (FPlan.Contact.Captions & cpDate);
    for (const TEntryCell &c : FPlan.Sheets[size_t(Sheet)].Cells) {
        const TCopyKey key = KeyOf(c);
        if (c.Entry != Entry || Planned.count(key)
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

// The works in the order the bands need their copies: sheet by sheet, each sheet's pictures by
// the top of their first cell (entry order on a tie).
void TEntriesRun::PlanAllCopies()
{
    std::set<TCopyKey> planned;
    for (int s = 0; s < int(FPlan.Sheets.size()); ++s) {
        std::vector<const TEntryCell *> byTop;
        for (const TEntryCell &c : FPlan.Sheets[size_t(s)].Cells)
            byTop.push_back(&c);
        std::stable_sort(byTop.begin(), byTop.end(),
                         [](const TEntryCell *a, const TEntryCell *b) { return a->Cell.Top < b->Cell.Top; });
        std::set<int> entries;
        for (const TEntryCell *c : byTop) {
            if (!entries.insert(c->Entry).second)
                continue;
            TCopyWork work = PlanCopies(s, c->Entry, planned);
            if (work.Keys.empty())
                continue;
            for (const TCopyKey &key : work.Keys) {
                planned.insert(key);
                FWorkOf[key] = int(FWorks.size());
            }
            FWorks.push_back(std::move(work));
        }
    }
    FMade.assign(FWorks.size(), 0);
}

void TEntriesRun::MakeWork(int Index, const std::atomic<bool> *Stop)
{
    TCopyWork &work = FWorks[size_t(Index)];
    try {
        MakeCopies(work, FEntries[size_t(work.Entry)], FSettings.PrinterProfile, Stop);
    } catch (...) {
        work.Thrown = std::current_exception(); // it must not leave a helper thread
    }
    {
        std::lock_guard<std::mutex> held(FLock);
        FMade[size_t(Index)] = 2;
    }
    FChanged.notify_all();
}

// A helper takes the next work as long as the copies ahead stay within the budget; a work that
// alone is larger waits for the job's thread, which takes it when a band needs it.
void TEntriesRun::HelperLoop()
{
    for (;;) {
        int index = 0;
        {
            std::unique_lock<std::mutex> held(FLock);
            FChanged.wait(held, [&] {
                return FAbandon || FNext >= int(FWorks.size())
                       || FAhead + FWorks[size_t(FNext)].Bytes <= FAheadLimit.Bytes;
            });
            if (FAbandon || FNext >= int(FWorks.size()))
                return;
            index = FNext++;
            FMade[size_t(index)] = 1;
            FAhead += FWorks[size_t(index)].Bytes;
        }
        MakeWork(index, &FStopDecodes);
    }
}

// Decoding is most of the work of a sheet of many pictures: the helpers (by default one core
// fewer than the machine has; this thread is the last) decode the next pictures while the bands
// of the ones made are drawn and encoded here.
void TEntriesRun::StartHelpers()
{
    const unsigned helpers = std::min<unsigned>(FAheadLimit.Helpers >= 0 ? unsigned(FAheadLimit.Helpers) : WorkerCount() - 1,
                                                unsigned(FWorks.size()));
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            FHelpers.emplace_back([this] { HelperLoop(); });
        } catch (const std::system_error &) {
            break; // no more threads to be had: this thread makes what the helpers do not
        }
    }
}

// The helpers take no more work, end the decodes in hand and are waited for.
void TEntriesRun::StopHelpers()
{
    {
        std::lock_guard<std::mutex> held(FLock);
        FAbandon = true;
    }
    FStopDecodes = true;
    FChanged.notify_all();
    for (std::thread &t : FHelpers)
        t.join();
    FHelpers.clear();
}

bool TEntriesRun::KeepCopies(TCopyWork &Work)
{
    if (Work.Thrown)
        std::rethrow_exception(Work.Thrown);
    if (Work.Failed) {
        FResult.Picture = FEntries[size_t(Work.Entry)].Picture;
        FResult.Error = Work.Error;
        return false;
    }
    if (Work.Taken)
        FTaken[Work.Entry] = Work.Taken;
    for (size_t i = 0; i < Work.Keys.size() && i < Work.Copies.size(); ++i) {
        const TBitmap32 &copy = Work.Copies[i];
        FCopyBytes[Work.Keys[i]] = qint64(copy.Width()) * copy.Height() * 4;
        FCopies[Work.Keys[i]] = std::move(Work.Copies[i]);
    }
    Work.Copies.clear();
    return true;
}

// Makes sure the works up to Last have their copies in FCopies, in order, so the picture named
// when several cannot be read is the first the bands come to. While a work it needs is in a
// helper's hands, this thread makes the next work no one has taken (one this band needs, else
// one ahead within the budget) instead of idling: decoding is most of a sheet's work, and a core
// left waiting is lost. Only when every work it could take is taken does it wait, looking at the
// stop request meanwhile.
bool TEntriesRun::MakeCopiesUpTo(int Last)
{
    while (FKept <= Last) {
        const int index = FKept;
        {
            std::unique_lock<std::mutex> held(FLock);
            while (FMade[size_t(index)] != 2) {
                // Works are taken in order: FNext is the first one not taken, this one or later.
                const int next = FNext;
                if (next < int(FWorks.size())
                    && (next <= Last || FAhead + FWorks[size_t(next)].Bytes <= FAheadLimit.Bytes)) {
                    FNext = next + 1;
                    FMade[size_t(next)] = 1;
                    FAhead += FWorks[size_t(next)].Bytes;
                    held.unlock();
                    MakeWork(next, nullptr);
                    const bool stopped = StopAsked();
                    held.lock();
                    if (stopped)
                        return false;
                    continue;
                }
                if (FChanged.wait_for(held, StopLook, [&] { return FMade[size_t(index)] == 2; }))
                    break;
                held.unlock();
                const bool stopped = StopAsked();
                held.lock();
                if (stopped)
                    return false;
            }
        }
        if (!KeepCopies(FWorks[size_t(index)]))
            return false;
        ++FKept;
    }
    return true;
}

void TEntriesRun::DropCopy(const TCopyKey &Key)
{
    FCopies.erase(Key);
    const auto bytes = FCopyBytes.find(Key);
    if (bytes == FCopyBytes.end())
        return;
    {
        std::lock_guard<std::mutex> held(FLock);
        FAhead -= bytes->second;
    }
    FCopyBytes.erase(bytes);
    FChanged.notify_all();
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
        if (known == FCaptions.end()) {
            const auto taken = FTaken.find(c.Entry);
            known = FCaptions
                        .emplace(c.Entry, CaptionLines(FEntries[size_t(c.Entry)].Picture, FPlan.Contact.Captions,
                                                       taken != FTaken.end() ? taken->second : std::nullopt))
                        .first;
        }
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
    const int rows = SheetBandRows(width, height, false);
    TBitmap32 band = NewSheetBand(width, rows);
    if (band.Empty()) {
        FResult.Error = QStringLiteral("Not enough memory for a band of %1 × %2 pixels.").arg(width).arg(rows);
        return false;
    }
    FCaptions.clear();
    std::vector<bool> done(sheet.Cells.size(), false);
    for (int top = 0; top < height; top += rows) {
        if (StopAsked())
            return false;
        const int bottom = top + rows;
        const auto crosses = [&](const TEntryCell &c) {
            const TRect r = CopyRect(c);
            return r.Top < bottom && r.Bottom > top;
        };
        int last = -1;
        for (const TEntryCell &c : sheet.Cells)
            if (crosses(c))
                last = std::max(last, FWorkOf.at(KeyOf(c)));
        if (!MakeCopiesUpTo(last))
            return false;
        band.Clear(SheetWhite);
        for (const TEntryCell &c : sheet.Cells) {
            if (!crosses(c))
                continue;
            const TBitmap32 &copy = FCopies.at(KeyOf(c));
            band.Draw(InBand(CopyRect(c), top), copy.BoundsRect(), copy);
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
                DropCopy(key);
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
    // The sheets' bands as the single-picture run takes them (its pictures are decoded whole).
    const int rows = SheetBandRows(g().SheetWidth, g().SheetHeight, false);
    const int bands = (g().SheetHeight + rows - 1) / std::max(1, rows);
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
        PlanAllCopies();
        ok = FSink.Open(info);
        if (ok)
            StartHelpers();
        for (int s = 0; ok && s < int(FPlan.Sheets.size()); ++s)
            ok = DrawSheet(s);
        if (ok && StopAsked())
            ok = false;
    } catch (...) {
        FResult.Error = ThrownReason(std::current_exception());
        ok = false;
    }
    StopHelpers();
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
                                  const TDrawPagesCallbacks &Callbacks, const TCopiesAhead &Ahead)
{
    return TEntriesRun(Plan, Settings, Entries, Sink, Callbacks, Ahead).Run();
}
