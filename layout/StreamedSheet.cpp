#include "layout/StreamedSheet.h"

#include "imaging/Jpeg2000RowSource.h"
#include "layout/SheetRenderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// The part of the picture a copy shows (CopySourceRect's) and where it goes in a band's rows.
TRect SourcePart(QSize Size, const TSheetGeometry &g)
{
    const TRect whole{0, 0, Size.width(), Size.height()};
    return g.Placement == TPlacement::Fill ? CenterImage(whole, g.First) : whole;
}

TRect CellInBand(const TSheetGeometry &g, int Top)
{
    const TRect cell = g.Cell(0, 0);
    return {cell.Left, cell.Top - Top, cell.Right, cell.Bottom - Top};
}

} // namespace

TStreamedCopy::~TStreamedCopy()
{
    Abandon();
    if (FThread.joinable())
        FThread.join();
}

void TStreamedCopy::Abandon()
{
    FRows->Abandon();
    std::lock_guard<std::mutex> held(FLock);
    FQuit = true;
    FChanged.notify_all();
}

bool TStreamedCopy::Stopped() const
{
    std::lock_guard<std::mutex> held(FLock);
    return FStopped;
}

QString TStreamedCopy::Failure() const
{
    std::lock_guard<std::mutex> held(FLock);
    return FFailure;
}

TStreamedCopy::TSpan TStreamedCopy::SpanOf(int Top, int Height, const TSheetGeometry &g) const
{
    TSpan span;
    const QSize size = FRows->Size();
    if (Height > 0)
        TBitmap32::SourceRows(CellInBand(g, Top), SourcePart(size, g), size, TResampler::Linear, 0, Height, &span.First,
                              &span.Last);
    return span;
}

// The decoding thread: each span asked for is decoded (the rows before it dropped, the ones it
// shares with the span before kept in the source's window) and handed over as a copy of its own,
// so the band drawn from it and the decode of the next never touch the same rows.
void TStreamedCopy::Decode()
{
    for (;;) {
        TSpan span;
        {
            std::unique_lock<std::mutex> held(FLock);
            FChanged.wait(held, [&] { return FQuit || FAsked.has_value(); });
            if (FQuit)
                return;
            span = *FAsked;
            FAsked.reset();
            FInHand = span;
        }
        TBitmap32 view;
        QImage rows;
        const bool ok = FRows->Rows(span.First, span.Last, view);
        if (ok) {
            // Into the rows a band has handed back where they are large enough: a fresh buffer
            // each band costs the system's page faults over again.
            {
                std::lock_guard<std::mutex> held(FLock);
                rows = std::move(FSpare);
                FSpare = QImage();
            }
            const int count = span.Last - span.First;
            if (rows.isNull() || rows.width() != view.Width() || rows.height() < count)
                rows = QImage(view.Width(), count, QImage::Format_ARGB32);
            if (!rows.isNull())
                for (int y = 0; y < count; ++y)
                    std::memcpy(rows.scanLine(y), view.ScanLine(y), size_t(view.Width()) * 4);
        }
        std::lock_guard<std::mutex> held(FLock);
        FInHand.reset();
        if (!ok || rows.isNull()) {
            FStopped = FRows->Stopped();
            if (!FStopped)
                FFailure = FRows->Failure().isEmpty() ? QStringLiteral("not enough memory for the picture's rows")
                                                      : FRows->Failure();
            FChanged.notify_all();
            return;
        }
        FReadySpan = span;
        FReady = std::move(rows);
        FChanged.notify_all();
    }
}

void TStreamedCopy::Ask(const TSpan &Span)
{
    if (!FThread.joinable())
        FThread = std::thread([this] { Decode(); });
    std::lock_guard<std::mutex> held(FLock);
    FAsked = Span;
    FChanged.notify_all();
}

void TStreamedCopy::Start(const TSheetGeometry &g, int BandRows)
{
    if (const TSpan span = SpanOf(0, std::min(BandRows, g.SheetHeight), g); !span.Empty())
        Ask(span);
}

void TStreamedCopy::DrawBand(TBitmap32 &Band, int Top, const TSheetGeometry &g)
{
    if (Band.Empty())
        return;
    Band.Clear(SheetWhite);
    const int height = Band.Height();
    const TSpan span = SpanOf(Top, height, g);
    if (!span.Empty()) {
        QImage rows;
        {
            std::unique_lock<std::mutex> held(FLock);
            const auto ready = [&] { return FReadySpan == span && !FReady.isNull(); };
            if (!ready() && FAsked != span && FInHand != span) {
                held.unlock();
                Ask(span);
                held.lock();
            }
            // Waiting on the job's own thread (a sheet of one band), the stop is asked meanwhile.
            const auto over = [&] { return FQuit || FStopped || !FFailure.isEmpty() || ready(); };
            while (!over()) {
                if (FChanged.wait_for(held, std::chrono::milliseconds(20), over) || !FStop)
                    continue;
                held.unlock();
                const bool stop = FStop();
                held.lock();
                if (stop)
                    FStopped = true;
            }
            if (!FFailure.isEmpty())
                throw std::runtime_error("the picture could not be decoded: " + FFailure.toStdString());
            if (!ready()) {
                // Stopped: the band is left as it is; the run hears the stop before it hands on
                // anything further, and abandons the output.
                held.unlock();
                Abandon();
                return;
            }
            rows = std::move(FReady);
            FReady = QImage();
        }
        // The next band's rows are decoded while this one is drawn.
        const int next = Top + height;
        if (next < g.SheetHeight)
            if (const TSpan following = SpanOf(next, height, g); !following.Empty())
                Ask(following);
        TBitmap32 source(std::move(rows));
        source.Resampler = TResampler::Linear;
        source.DrawMode = dmBlend;
        const QSize size = FRows->Size();
        Band.DrawRows(CellInBand(g, Top), SourcePart(size, g), source, span.First, size);
        // The rows go back to the decoder for the band after next.
        QImage spent = source.Image();
        source = TBitmap32();
        std::lock_guard<std::mutex> held(FLock);
        FSpare = std::move(spent);
    }
    DrawMarkers(Band, g.Cell(0, 0), g.MarkerStyle, MarkerPlaceOf(g, 0, 0), Top);
}

bool ShowsCopyOnce(const TSheetGeometry &g)
{
    return g.Drawable && g.Cells.empty() && g.CopiesPerSheet() == 1;
}

namespace {

// The size the loader decodes at: at least the wish, where the wish reduces the picture.
QSize StreamedMinSize(const TPictureSizeHint &Need)
{
    return Need.AtLeast && Need.Width > 0 && Need.Height > 0 ? QSize(Need.Width, Need.Height) : QSize();
}

} // namespace

std::unique_ptr<TStreamedCopy> OpenStreamedCopy(const QString &Path, const TSheetGeometry &g, const TPictureSizeHint &Need)
{
    if (!ShowsCopyOnce(g) || Path.isEmpty())
        return nullptr;
    std::unique_ptr<TRowSource> rows = OpenJpegRowSource(Path, StreamedMinSize(Need));
    if (!rows)
        rows = OpenPngRowSource(Path); // decoded at full size either way
    if (!rows)
        rows = OpenTiffRowSource(Path); // so is a TIFF
    if (!rows)
        rows = OpenJpeg2000RowSource(Path, StreamedMinSize(Need)); // tiled: a row of tiles at a time
    if (!rows)
        return nullptr;
    return std::make_unique<TStreamedCopy>(std::move(rows));
}

std::unique_ptr<TStreamedCopy> OpenStreamedCopy(const TPictureFile &File, const TSheetGeometry &g, const TPictureSizeHint &Need)
{
    if (!ShowsCopyOnce(g) || !File.Data())
        return nullptr;
    std::unique_ptr<TRowSource> rows = OpenJpegRowSource(File.Data(), File.Size(), StreamedMinSize(Need));
    if (!rows)
        rows = OpenPngRowSource(File.Data(), File.Size());
    if (!rows)
        rows = OpenTiffRowSource(File.Data(), File.Size());
    if (!rows)
        rows = OpenJpeg2000RowSource(File.Data(), File.Size(), StreamedMinSize(Need));
    if (!rows)
        return nullptr;
    return std::make_unique<TStreamedCopy>(std::move(rows));
}
