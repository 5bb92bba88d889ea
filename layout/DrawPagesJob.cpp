#include "layout/DrawPagesJob.h"

#include "imaging/OrvoImageUtils.h"
#include "layout/SheetRenderer.h"
#include "layout/StreamedSheet.h"
#include "support/Logs.h"

#include <QDir>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <cxxabi.h>

namespace {

void Log(const char *step)
{
    WriteLog(QLatin1String(step));
}

// The copy every cell of the run shows, resampled once to the cell size: its pixels are exactly
// those the picture would give when drawn into any cell of that size, so each later copy is a
// plain pixel copy (or a blend where the picture has alpha).
TBitmap32 PrepareCellCopy(const TBitmap32 &Picture, const TSheetGeometry &g)
{
    const TRect src = CopySourceRect(Picture, g.Placement, g.First);
    if (Picture.Empty() || src.IsEmpty())
        return {}; // nothing to show: the copies stay white
    // Every pixel is written by the opaque draw below, which keeps the raw samples alpha included.
    const QImage image(g.First.Width(), g.First.Height(), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    TBitmap32 cell(image);
    TBitmap32 source = Picture; // shares the pixels
    const TDrawMode mode = source.DrawMode;
    source.DrawMode = dmOpaque;
    cell.Draw(cell.BoundsRect(), src, source);
    cell.Resampler = TResampler::Nearest; // same size from here on: a straight copy
    cell.DrawMode = mode == dmBlend && !cell.IsOpaque() ? dmBlend : dmOpaque;
    return cell;
}

// The name of an exception's type as a reader knows it ("std::length_error").
QString TypeName(const std::type_info &Type)
{
    int status = 0;
    char *name = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && name ? name : Type.name());
    std::free(name);
    return text;
}

} // namespace

bool TPreviewSink::Open(const TSheetJobInfo &)
{
    FPages.clear();
    FSheet = TBitmap32();
    return true;
}

bool TPreviewSink::BeginPage(const TSheetPage &Page)
{
    FRows = 0;
    // Every pixel is written by the bands: no need to clear it first.
    const QImage sheet(Page.Width, Page.Height, QImage::Format_ARGB32);
    FSheet = sheet.isNull() ? TBitmap32() : TBitmap32(sheet);
    if (!FSheet.Empty())
        return true;
    FError = TJobError::OfWords(
        QStringLiteral("Not enough memory for a sheet of %1 × %2 pixels.").arg(Page.Width).arg(Page.Height));
    return false;
}

bool TPreviewSink::PageBand(const QImage &Rows)
{
    if (FSheet.Empty() || Rows.width() != FSheet.Width() || FRows + Rows.height() > FSheet.Height()) {
        FError = TJobError::OfWords(QStringLiteral("A band does not fit its sheet."));
        return false;
    }
    // An opaque band's top bytes are 0xFF already (RGB32 promises it): the sheet keeps them.
    const size_t bytes = size_t(Rows.width()) * sizeof(uint32_t);
    for (int y = 0; y < Rows.height(); ++y)
        std::memcpy(FSheet.ScanLine(FRows + y), Rows.constScanLine(y), bytes);
    FRows += Rows.height();
    return true;
}

bool TPreviewSink::EndPage()
{
    if (FSheet.Empty() || FRows != FSheet.Height()) {
        FError = TJobError::OfWords(QStringLiteral("A sheet ended before all its rows came."));
        return false;
    }
    FPages.push_back(FSheet);
    FSheet = TBitmap32();
    return true;
}

bool TPreviewSink::RepeatPage(bool)
{
    if (FPages.empty()) {
        FError = TJobError::OfWords(QStringLiteral("There is no sheet to repeat."));
        return false;
    }
    FPages.push_back(FPages.back()); // shares the buffer
    return true;
}

bool TPreviewSink::Finish(TJobEnd)
{
    FSheet = TBitmap32();
    return true;
}

QString ThrownReason(const std::exception_ptr &Thrown)
{
    try {
        std::rethrow_exception(Thrown);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Not enough memory to draw the sheets.");
    } catch (const std::system_error &e) {
        return QStringLiteral("The sheets could not be drawn: %1").arg(QString::fromLocal8Bit(e.code().message().c_str()));
    } catch (const std::exception &e) {
        return QStringLiteral("The sheets could not be drawn: %1 (%2)")
            .arg(TypeName(typeid(e)), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("The sheets could not be drawn: an unknown error");
    }
}

namespace {

// Rows per band: a band of about this many bytes keeps memory small whatever the paper, and is
// large enough that the encoders' work per band outweighs handing it over.
constexpr qint64 BandBytes = 16 << 20;
constexpr int StreamedBandRows = 128;

// Print size: the copy for the cells laid as CellTurned says (the size as given or turned),
// resampled once to where the picture goes in them; empty when no cell is laid so. A cell that
// shows the picture turned gets the part it shows resampled upright and then turned, a band of
// rows at a time, so neither the picture nor the whole copy is ever held twice.
TBitmap32 PreparePrintSizeCellCopy(const TBitmap32 &Picture, const TSheetGeometry &g, bool CellTurned)
{
    for (const TCopyCell &c : g.Cells) {
        if (c.CellTurned != CellTurned)
            continue;
        if (Picture.Empty())
            return {};
        const int pw = Picture.Width(), ph = Picture.Height();
        const TCellDrawing d = PrintSizeCellDrawing(c.Turned ? ph : pw, c.Turned ? pw : ph, c, g);
        if (d.Dst.IsEmpty() || d.Src.IsEmpty())
            return {};
        // Turned clockwise, the turned picture's column x is the picture's row ph - 1 - x.
        const TRect src = c.Turned ? TRect{d.Src.Top, ph - d.Src.Right, d.Src.Bottom, ph - d.Src.Left} : d.Src;
        const int w = c.Turned ? d.Dst.Height() : d.Dst.Width(), h = c.Turned ? d.Dst.Width() : d.Dst.Height();
        TBitmap32 source = Picture;
        const TDrawMode mode = source.DrawMode;
        source.DrawMode = dmOpaque;
        TBitmap32 cell;
        if (!c.Turned) {
            const QImage image(w, h, QImage::Format_ARGB32);
            if (image.isNull())
                return {};
            cell = TBitmap32(image);
            cell.Draw(cell.BoundsRect(), src, source);
        } else {
            // Upright row y of the copy becomes column h - 1 - y of the turned one.
            const QImage image(h, w, QImage::Format_ARGB32);
            if (image.isNull())
                return {};
            cell = TBitmap32(image);
            constexpr int Rows = 128;
            TBitmap32 band = NewSheetBand(w, std::min(Rows, h));
            if (band.Empty())
                return {};
            for (int top = 0; top < h; top += Rows) {
                // The band's pixels are exactly the upright copy's rows from top on.
                band.Draw(TRect{0, -top, w, h - top}, src, source);
                // Sixteen rows at a time, so each row of the turned copy gets a run of pixels.
                const int rows = std::min(Rows, h - top);
                for (int y0 = 0; y0 < rows; y0 += 16) {
                    const int n = std::min(16, rows - y0);
                    for (int x = 0; x < w; ++x) {
                        uint32_t *to = cell.ScanLine(x) + (h - 1 - (top + y0));
                        for (int k = 0; k < n; ++k)
                            to[-k] = band.ScanLine(y0 + k)[x];
                    }
                }
            }
        }
        cell.Resampler = TResampler::Nearest;
        cell.DrawMode = mode == dmBlend && !cell.IsOpaque() ? dmBlend : dmOpaque;
        return cell;
    }
    return {};
}

// The most a copy resampled ahead for the whole run may take; past it each band of a sheet is
// resampled from the picture as it is drawn.
constexpr qint64 CellCopyBudget = 64 << 20;

// One run of DrawPages, step by step as the job goes: prepare the picture and the copy, then for
// each copy start a sheet when needed and place the copy; a sheet is handed to the sink when the
// next one starts or the run ends, so the sink learns which sheet is the last.
class TDrawPagesRun
{
public:
    TDrawPagesRun(const TLayoutSettings &Settings, const TPictureSource &Picture, TSheetSink &Sink,
                  const TDrawPagesCallbacks &Callbacks)
        : FSettings(Settings), FSource(Picture), FSink(Sink), FCallbacks(Callbacks),
          FPreview(Settings.Mode == dpPreview)
    {
    }

    TDrawPagesResult Run();

private:
    const TSheetGeometry &g() const { return FResult.Geometry; }
    void LogPreparation();
    void PreparePicture();
    void PictureToSrgb();
    void PictureToPrinter();
    TCopySource CopySource() const { return {&FPicture, &FCellCopy, &FOtherCellCopy}; }
    void ShowBlankSheet();
    bool OpenSink();
    bool StartSheet();
    void CountCopyOnSheet();
    bool FinishSheet(bool Final);
    bool DrawWholeSheet(TBitmap32 &Sheet);
    bool HandOverWholeSheet(const TBitmap32 &Sheet, bool Final);
    bool OutputInBands();
    void CloseSink(bool Ok);
    void PlanWork();
    void Advance();
    bool StopAsked();
    void FailFromSink(const QString &Fallback)
    {
        FResult.Error = FSink.Error();
        if (FResult.Error.isEmpty())
            FResult.Error = Fallback;
    }

    const TLayoutSettings &FSettings;
    const TPictureSource &FSource;
    TSheetSink &FSink;
    const TDrawPagesCallbacks &FCallbacks;
    const bool FPreview;
    TDrawPagesResult FResult;

    TBitmap32 FPicture;   // what the copies are drawn from
    TColorProfile FProfile; // the colour space of the picture's numbers, and so of every sheet
    TBitmap32 FCellCopy;  // the picture resampled to the cell size, when a sheet shows it more than once
    TBitmap32 FOtherCellCopy; // print size: the copy for the cells laid the other way round
    bool FHaveSheet = false; // a sheet has begun and not been output yet
    int FSheetIndex = 0;     // sheets begun, the one in progress included
    int FCopiesOnSheet = 0;  // copies placed on the sheet in progress
    bool FSinkOpen = false;
    int FWorkTotal = 0; // the steps of the whole run, for the progress (see TDrawPagesCallbacks)
    int FWorkDone = 0;
};

void TDrawPagesRun::LogPreparation()
{
    Log("DrawPages - 1");
    Log("DrawPages - 2");
    Log("DrawPages - 3");
    Log("DrawPages - 4");
    const bool landscape = FSettings.Orientation == TOrientation::Landscape;
    if (FSettings.Mode == dpPrint) {
        Log("DrawPages - 5");
    } else {
        Log("DrawPages - 7");
        Log("DrawPages - 8");
        if (landscape)
            Log("DrawPages - 9");
    }
    FResult.Geometry = ComputeSheetGeometry(FSettings);
    if (FSettings.Mode == dpPrint)
        Log("DrawPages - 6");
    else if (landscape)
        Log("DrawPages - 10");
    Log("DrawPages - 11");
    Log("DrawPages - 12");
    Log("DrawPages - 13");
    WriteLog(QStringLiteral("DrawPages OriginalWidth = ") + QString::number(FSettings.PictureWidth));
    WriteLog(QStringLiteral("DrawPages OriginalHeight = ") + QString::number(FSettings.PictureHeight));
    Log("DrawPages - 14");
    Log("DrawPages - 15");
    Log("DrawPages - 16");
}

// True when the part of Picture a copy shows has at least the copy cell's pixels both ways, so no
// copy is enlarged.
bool ShowsEveryCellPixel(const TBitmap32 &Picture, const TSheetGeometry &g)
{
    if (!g.Cells.empty()) {
        for (const TCopyCell &c : g.Cells) {
            const int pw = c.Turned ? Picture.Height() : Picture.Width();
            const int ph = c.Turned ? Picture.Width() : Picture.Height();
            const TCellDrawing d = PrintSizeCellDrawing(pw, ph, c, g);
            if (d.Src.Width() < d.Dst.Width() || d.Src.Height() < d.Dst.Height())
                return false;
        }
        return true;
    }
    const TRect src = CopySourceRect(Picture, g.Placement, g.First);
    return src.Width() >= g.First.Width() && src.Height() >= g.First.Height();
}

// The picture the copies come from: the preview copy as it is (nearest sampling), or the picture
// decoded once for the whole run (linear sampling), no larger than the copies need.
void TDrawPagesRun::PreparePicture()
{
    if (FPreview) {
        if (FSource.Preview != nullptr && !FSource.Preview->Empty()) {
            FPicture = *FSource.Preview;
            Log("Assigned prew image");
        } else {
            Log("Except Assign prew image");
        }
        FPicture.Resampler = TResampler::Nearest;
        FPicture.DrawMode = dmBlend;
        return;
    }
    if (!g().Drawable)
        return;
    FProfile = FSource.Path.isEmpty() || FSource.ProfileRead ? FSource.Profile : ReadPictureProfile(FSource.Path);
    if (FSource.Streamed != nullptr) {
        return; // decoded as the bands are drawn
    } else if (FSource.Handed != nullptr) {
        FPicture = std::move(*FSource.Handed);
        *FSource.Handed = TBitmap32();
    } else if (FSource.Full != nullptr) {
        FPicture = *FSource.Full;
    } else {
        const TPictureSizeHint need = PictureSizeForCopies(g(), FSettings.PictureWidth, FSettings.PictureHeight);
        QString why = LoadPictureToBitmap32(&FPicture, FSource.Path, need);
        if (why.isEmpty() && need.AtLeast && !ShowsEveryCellPixel(FPicture, g())) {
            // Rounding of the decoder's scale left a copy a pixel short: the full picture then.
            WriteLog(QStringLiteral("DrawPages: the reduced picture is short of the copy's pixels; decoding it in full"));
            why = LoadPictureToBitmap32(&FPicture, FSource.Path, -1, -1);
        }
        if (!why.isEmpty() || FPicture.Empty()) {
            Log("Except Assign orig image");
            FResult.Error = QStringLiteral("The picture \"%1\" could not be loaded: %2")
                                .arg(QDir::toNativeSeparators(FSource.Path),
                                     why.isEmpty() ? QStringLiteral("empty picture") : LoadErrorForUser(why));
        }
    }
    if (FResult.Error.isEmpty() && FPicture.Empty()) {
        Log("Except Assign orig image");
        FResult.Error = QStringLiteral("The picture is empty.");
    }
    FPicture.Resampler = TResampler::Linear;
    FPicture.DrawMode = dmBlend;
}

// Printers and their drivers take sRGB best: the picture is converted once (relative colorimetric,
// black-point compensation), so every sheet is sRGB.
void TDrawPagesRun::PictureToSrgb()
{
    ConvertToSrgb(FPicture, FProfile);
    FProfile = {};
}

// With the printer's profile the picture goes into the printer's own space once, with the chosen
// intent, so every sheet is in it.
void TDrawPagesRun::PictureToPrinter()
{
    const TColorProfile printer = TColorProfile::FromIcc(FSettings.PrinterProfile.Icc);
    if (!printer.IsDefaultSrgb() && ConvertToOutput(FPicture, FProfile, FSettings.PrinterProfile)) {
        FProfile = printer;
        return;
    }
    Log("EXCEPT in PictureToPrinter in DrawPages =(");
    FResult.Error = QStringLiteral("The picture cannot be converted to the printer profile.");
}

// Nothing can be placed: the preview shows one blank sheet of the paper (when it has a size) so
// the user sees the margins ate the sheet.
void TDrawPagesRun::ShowBlankSheet()
{
    if (g().SheetCount <= 0)
        return;
    const TBitmap32 blank = NewBlankSheet(std::max(1, g().SheetWidth), std::max(1, g().SheetHeight));
    if (blank.Empty())
        return;
    if (OpenSink() && HandOverWholeSheet(blank, true))
        FResult.SheetsMade = 1;
    CloseSink(true);
}

bool TDrawPagesRun::OpenSink()
{
    TSheetJobInfo info;
    info.Dpi = g().Dpi;
    info.SheetCount = g().SheetCount;
    info.SheetWidth = g().SheetWidth;
    info.SheetHeight = g().SheetHeight;
    info.Profile = FProfile;
    info.ProfileIsOutput = !FPreview && FSettings.PrinterProfile.Active();
    FSinkOpen = true; // Finish is owed from here on, also after a failed Open
    if (FSink.Open(info))
        return true;
    FailFromSink(QStringLiteral("The output could not be opened."));
    return false;
}

// A new sheet begins: the finished one is drawn and goes to the sink first.
bool TDrawPagesRun::StartSheet()
{
    if (FHaveSheet && !FinishSheet(false))
        return false;
    FHaveSheet = true;
    ++FSheetIndex;
    FCopiesOnSheet = 0;
    return true;
}

// A copy is counted onto the sheet in progress; the sheet is drawn when it is finished, in
// bands for print and save, so it never has to exist whole.
void TDrawPagesRun::CountCopyOnSheet()
{
    ++FCopiesOnSheet;
    Log("DrawPages - 21");
    Log("DrawPages - 22");
    ++FResult.CopiesLaidOut;
}

// The preview's sheet, drawn whole.
bool TDrawPagesRun::DrawWholeSheet(TBitmap32 &Sheet)
{
    Sheet = NewSheetBand(g().SheetWidth, g().SheetHeight);
    if (Sheet.Empty()) {
        FResult.Error = QStringLiteral("Not enough memory for a sheet of %1 × %2 pixels.")
                            .arg(g().SheetWidth)
                            .arg(g().SheetHeight);
        return false;
    }
    DrawSheetBand(Sheet, 0, g(), FCopiesOnSheet, CopySource());
    return true;
}

// A sheet drawn whole goes to the sink as one band.
bool TDrawPagesRun::HandOverWholeSheet(const TBitmap32 &Sheet, bool Final)
{
    TSheetPage page;
    page.Width = Sheet.Width();
    page.Height = Sheet.Height();
    page.Opaque = Sheet.IsOpaque();
    page.Final = Final;
    if (FSink.BeginPage(page) && FSink.PageBand(page.Opaque ? RowsAsOpaque(Sheet.Image()) : Sheet.Image())
        && FSink.EndPage())
        return true;
    FailFromSink(QStringLiteral("A sheet could not be output."));
    return false;
}

// Draws the sheet in progress band by band and hands each band to the sink. A helper thread
// draws the next bands while the sink encodes this one, at most a few bands ahead, so a sheet
// takes about the time of the slower of the two and the memory of a few bands. A stop is heard
// before each band and while one is awaited; the helper then finishes the band it is drawing
// and draws no more.
bool TDrawPagesRun::OutputInBands()
{
    const int width = g().SheetWidth, height = g().SheetHeight;
    const int rows = SheetBandRows(width, height, FSource.Streamed != nullptr);
    const int bands = (height + rows - 1) / rows;
    constexpr int Buffers = 3;
    std::vector<TBitmap32> buffers;
    for (int i = 0; i < std::min(Buffers, bands); ++i) {
        buffers.push_back(NewSheetBand(width, rows));
        if (buffers.back().Empty()) {
            FResult.Error = QStringLiteral("Not enough memory for a band of %1 × %2 pixels.").arg(width).arg(rows);
            return false;
        }
    }
    const int bufferCount = int(buffers.size());
    const TCopySource source = CopySource();
    const int copies = FCopiesOnSheet;
    TStreamedCopy *const streamed = FSource.Streamed;
    const auto draw = [&](int Band) {
        if (streamed)
            streamed->DrawBand(buffers[size_t(Band % bufferCount)], Band * rows, g());
        else
            DrawSheetBand(buffers[size_t(Band % bufferCount)], Band * rows, g(), copies, source);
    };
    // The band's rows as the sink takes them. Every sheet pixel is opaque: white paper, copies
    // blended over it (or copied only when they are opaque themselves) and black markers.
    const auto rowsOf = [&](int Band) {
        const QImage &slot = buffers[size_t(Band % bufferCount)].Image();
        const int top = Band * rows;
        return QImage(slot.constBits(), width, std::min(rows, height - top), slot.bytesPerLine(),
                      QImage::Format_RGB32);
    };

    std::mutex lock;
    std::condition_variable changed;
    int drawn = 0;        // bands drawn
    int handed = 0;       // bands handed to the sink
    bool abandon = false; // the sink failed, the job stops or the sheet is done: draw no more
    std::exception_ptr thrown; // what drawing a band threw on the helper, for this thread
    const auto drawer = [&] {
        for (int band = 0; band < bands; ++band) {
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return abandon || band < handed + bufferCount; });
                if (abandon)
                    return;
            }
            std::exception_ptr failure;
            try {
                draw(band);
            } catch (...) {
                failure = std::current_exception(); // it must not leave the thread
            }
            std::lock_guard<std::mutex> held(lock);
            if (failure) {
                thrown = failure;
                changed.notify_all();
                return;
            }
            drawn = band + 1;
            changed.notify_all();
        }
    };

    // However this ends (the sink fails or throws), the helper is told to stop and is waited for.
    const auto stopDrawing = [&] {
        std::lock_guard<std::mutex> held(lock);
        abandon = true;
        if (streamed)
            streamed->Abandon(); // the decode of the band in hand ends too
        changed.notify_all();
    };
    struct TJoin
    {
        std::thread Thread;
        std::function<void()> Stop;
        ~TJoin()
        {
            if (Thread.joinable()) {
                Stop();
                Thread.join();
            }
        }
    } helper{{}, stopDrawing};
    if (bands > 1) {
        try {
            helper.Thread = std::thread(drawer);
        } catch (const std::system_error &) {
            // No thread to be had: this one draws each band before it hands it over.
        }
    }
    const bool threaded = helper.Thread.joinable();
    // A band that takes long to draw (a large copy resampled from a large picture) does not keep
    // a stop waiting for it: the wait looks at the stop request this often.
    constexpr auto StopLook = std::chrono::milliseconds(50);
    bool ok = true;
    for (int band = 0; band < bands && ok; ++band) {
        if (StopAsked())
            break;
        if (threaded) {
            std::unique_lock<std::mutex> held(lock);
            bool stopped = false;
            while (!thrown && drawn <= band) {
                if (changed.wait_for(held, StopLook, [&] { return thrown || drawn > band; }))
                    break;
                held.unlock();
                stopped = StopAsked();
                held.lock();
                if (stopped)
                    break;
            }
            if (stopped || drawn <= band)
                break;
        } else {
            draw(band); // throws straight to the run
        }
        ok = FSink.PageBand(rowsOf(band));
        {
            std::lock_guard<std::mutex> held(lock);
            handed = band + 1;
            changed.notify_all();
        }
        if (ok)
            Advance();
    }
    if (threaded) {
        stopDrawing();
        helper.Thread.join();
    }
    if (thrown)
        std::rethrow_exception(thrown);
    if (FResult.Stopped)
        return false;
    if (!ok) {
        FailFromSink(QStringLiteral("A sheet could not be output."));
        return false;
    }
    return true;
}

bool TDrawPagesRun::FinishSheet(bool Final)
{
    FHaveSheet = false;
    // Sheets fill up in turn, so only the last can be partly empty: a full sheet after the first
    // is the sheet before it again.
    const bool full = FCopiesOnSheet == g().CopiesPerSheet();
    const bool same = full && FSheetIndex > 1;
    if (!FPreview && StopAsked())
        return false;
    if (same) {
        // Not drawn again: the sink makes it from what it kept of the sheet before.
        if (!FSink.RepeatPage(Final)) {
            FailFromSink(QStringLiteral("A sheet could not be output."));
            return false;
        }
    } else if (FPreview) {
        TBitmap32 sheet;
        if (!DrawWholeSheet(sheet) || !HandOverWholeSheet(sheet, Final))
            return false;
    } else {
        TSheetPage page;
        page.Width = g().SheetWidth;
        page.Height = g().SheetHeight;
        page.Opaque = true; // see OutputInBands
        page.Final = Final;
        if (!FSink.BeginPage(page)) {
            FailFromSink(QStringLiteral("A sheet could not be output."));
            return false;
        }
        if (!OutputInBands())
            return false;
        // Every band is written; a stop now still leaves the sheet unfinished, so the last sheet
        // of a file never completes after the user asked to stop.
        if (StopAsked())
            return false;
        if (!FSink.EndPage()) {
            FailFromSink(QStringLiteral("A sheet could not be output."));
            return false;
        }
    }
    ++FResult.SheetsMade;
    Advance();
    return true;
}

// The steps of the run as the progress counts them: a sheet that is drawn its bands and one more
// for completing it, a repeated sheet one, a preview sheet one.
void TDrawPagesRun::PlanWork()
{
    FWorkTotal = 0;
    FWorkDone = 0;
    const int copies = g().Copies, perSheet = g().CopiesPerSheet();
    if (!g().Drawable || copies <= 0 || perSheet <= 0)
        return;
    const int sheets = (copies - 1) / perSheet + 1;
    qint64 total = sheets;
    if (!FPreview) {
        const int height = g().SheetHeight;
        const int rows = SheetBandRows(g().SheetWidth, height, FSource.Streamed != nullptr);
        const int bands = (height + rows - 1) / rows;
        const bool lastPartial = copies % perSheet != 0;
        const int drawnSheets = 1 + (lastPartial && sheets > 1 ? 1 : 0);
        total += qint64(drawnSheets) * bands;
    }
    FWorkTotal = int(std::min<qint64>(total, std::numeric_limits<int>::max()));
}

void TDrawPagesRun::Advance()
{
    if (FWorkDone < FWorkTotal)
        ++FWorkDone;
    if (FCallbacks.Progress)
        FCallbacks.Progress(FWorkTotal, FWorkDone);
}

// True, and the run marked as stopped, once the caller asks to stop.
bool TDrawPagesRun::StopAsked()
{
    if (!FResult.Stopped && FCallbacks.Stopped && FCallbacks.Stopped())
        FResult.Stopped = true;
    return FResult.Stopped;
}

void TDrawPagesRun::CloseSink(bool Ok)
{
    FSinkOpen = false;
    const TJobEnd end = Ok ? TJobEnd::Completed
                        : FResult.Stopped && FResult.Error.isEmpty() ? TJobEnd::Cancelled
                                                                    : TJobEnd::Failed;
    const bool finished = FSink.Finish(end);
    if (Ok && !finished) {
        FailFromSink(QStringLiteral("The output could not be completed."));
        Ok = false;
    }
    FResult.Ok = Ok;
}

TDrawPagesResult TDrawPagesRun::Run()
{
    Log("DrawPages - Start");
    if (!FSettings.Format) {
        FResult.Ok = true; // nothing selected, nothing to do
        return FResult;
    }
    LogPreparation();
    auto finishLog = [] {
        Log("DrawPages - final");
        Log("DrawPages - pre end");
        Log("DrawPages - end");
    };

    // A stop asked for before the picture is ready is heard before and after its preparation
    // (decoding a large picture takes its time and cannot be asked midway).
    if (!FPreview && !StopAsked()) {
        try {
            PreparePicture();
            if (FSettings.PrinterProfile.Active() && !StopAsked() && FResult.Error.isEmpty())
                PictureToPrinter();
            else if (FSettings.Mode == dpPrint && !StopAsked())
                PictureToSrgb();
        } catch (...) {
            FResult.Error = ThrownReason(std::current_exception());
        }
    } else if (FPreview) {
        PreparePicture();
    }
    Log("DrawPages - 17");
    Log("DrawPages - 18");
    PlanWork();
    if (FCallbacks.Progress)
        FCallbacks.Progress(FWorkTotal, 0);
    Log("DrawPages - 19");

    if (!FPreview && StopAsked()) {
        FResult.Error.clear(); // a stopped run reports no error of its own
        finishLog();
        return FResult;
    }
    if (!FResult.Error.isEmpty()) {
        finishLog();
        return FResult;
    }
    if (!g().Drawable) {
        // Print and save make nothing: an empty output must not pass for a finished one.
        if (FPreview)
            ShowBlankSheet();
        else
            FResult.Error = g().Problem;
        FResult.Ok = FPreview;
        Log("DrawPages - 20");
        Log("DrawPages - 23");
        finishLog();
        return FResult;
    }

    Log("DrawPages - 20");
    try {
        if (!OpenSink()) {
            CloseSink(false);
            finishLog();
            return FResult;
        }
        // Only worth resampling ahead when a sheet shows the picture more than once, and only
        // while the copy is small: a larger one is resampled band by band from the picture.
        const qint64 cellBytes = qint64(g().First.Width()) * g().First.Height() * 4;
        if (g().CopiesPerSheet() > 1 && cellBytes <= CellCopyBudget) {
            if (g().Cells.empty()) {
                FCellCopy = PrepareCellCopy(FPicture, g());
            } else {
                FCellCopy = PreparePrintSizeCellCopy(FPicture, g(), false);
                FOtherCellCopy = PreparePrintSizeCellCopy(FPicture, g(), true);
            }
        }

        // The copies are only counted here; each sheet is drawn, band by band, when the next one
        // begins or the run ends, and that is where a stop is heard.
        const int N = g().Copies;
        int col = 0, row = 0;
        for (int k = 1; k <= N; ++k) {
            if (col == 0 && row == 0 && !StartSheet())
                break;
            CountCopyOnSheet();
            if (++col >= g().Columns) {
                col = 0;
                if (++row >= g().Rows)
                    row = 0;
            }
        }
        Log("DrawPages - 23");
        bool ok = FResult.Error.isEmpty() && !FResult.Stopped;
        if (ok && FHaveSheet)
            ok = FinishSheet(true);
        // Every sheet is out; a stop until the output is completed still abandons it.
        if (ok && !FPreview && StopAsked())
            ok = false;
        CloseSink(ok);
    } catch (...) {
        FResult.Error = ThrownReason(std::current_exception());
    }
    if (FSinkOpen) {
        FResult.Ok = false;
        FSink.Finish(TJobEnd::Failed);
    }
    if (FResult.Stopped)
        FResult.Error.clear();
    finishLog();
    return FResult;
}

} // namespace

int SheetBandRows(int Width, int Height, bool Streamed)
{
    // A streamed sheet's first band waits for its rows to be decoded, and its last band is drawn
    // and encoded after the decode has ended, while the other cores have nothing else to do: the
    // shorter its bands, the shorter both ends (an A4 sheet at 300 dpi from a 24 MP JPEG took 6 to
    // 11 % less time in bands of 128 rows than of 512), and the fewer rows held.
    const int most = Streamed ? StreamedBandRows : 512;
    const qint64 rowBytes = qint64(std::max(1, Width)) * 4;
    return int(std::clamp<qint64>(BandBytes / rowBytes, std::min(32, Height), std::min(most, Height)));
}


TDrawPagesResult RunDrawPages(const TLayoutSettings &Settings, const TPictureSource &Picture, TSheetSink &Sink,
                              const TDrawPagesCallbacks &Callbacks)
{
    return TDrawPagesRun(Settings, Picture, Sink, Callbacks).Run();
}

TPictureSizeHint PictureSizeForCopies(const TSheetGeometry &Geometry, int PictureWidth, int PictureHeight)
{
    TPictureSizeHint hint; // no wish: the full picture
    const TRect &cell = Geometry.First;
    if (PictureWidth < 1 || PictureHeight < 1 || cell.Width() < 1 || cell.Height() < 1)
        return hint;
    if (!Geometry.Cells.empty()) {
        // Print size: the largest scale any cell shows the picture at (turning keeps the scale).
        double scale = 0;
        for (const TCopyCell &c : Geometry.Cells) {
            const int pw = c.Turned ? PictureHeight : PictureWidth, ph = c.Turned ? PictureWidth : PictureHeight;
            const TCellDrawing d = PrintSizeCellDrawing(pw, ph, c, Geometry);
            if (d.Src.Width() < 1 || d.Src.Height() < 1)
                return hint;
            scale = std::max({scale, double(d.Dst.Width()) / d.Src.Width(), double(d.Dst.Height()) / d.Src.Height()});
        }
        if (scale >= 1 || scale <= 0)
            return hint;
        hint.Width = std::min(PictureWidth, int(std::ceil(PictureWidth * scale)));
        hint.Height = std::min(PictureHeight, int(std::ceil(PictureHeight * scale)));
        hint.AtLeast = true;
        return hint;
    }
    // Fill shows the middle part of the picture with the cell's proportions; the others the whole
    // picture. That part must have the cell's pixels both ways; the whole picture scales with it.
    const TRect shown = Geometry.Placement == TPlacement::Fill
                            ? CenterImage(TRect{0, 0, PictureWidth, PictureHeight}, cell)
                            : TRect{0, 0, PictureWidth, PictureHeight};
    if (shown.Width() < 1 || shown.Height() < 1)
        return hint;
    const double scale = std::max(double(cell.Width()) / shown.Width(), double(cell.Height()) / shown.Height());
    if (scale >= 1)
        return hint; // natural size or larger: every pixel of the picture counts
    hint.Width = std::min(PictureWidth, int(std::ceil(PictureWidth * scale)));
    hint.Height = std::min(PictureHeight, int(std::ceil(PictureHeight * scale)));
    hint.AtLeast = true;
    return hint;
}
