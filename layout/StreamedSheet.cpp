#include "layout/StreamedSheet.h"

#include "imaging/Jpeg2000RowSource.h"
#include "imaging/ParallelBands.h"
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

TStreamedCopy::TSpan TStreamedCopy::BandSpan(int Band) const
{
    const int top = Band * FBandRows;
    return SpanOf(top, std::min(FBandRows, FGeometry.SheetHeight - top), FGeometry);
}

int TStreamedCopy::LowerPieceFrom() const
{
    std::lock_guard<std::mutex> held(FLock);
    return FLowerFrom;
}

// Hands the lower part of the rows the bands need to a second decoder, where it pays. Both
// decoders begin at the top of the picture (the first decodes the rows above the copy and drops
// them), so the second takes the rows down to the last a band needs, from where both end
// together.
void TStreamedCopy::StartLowerPiece()
{
    int last = 0;
    for (int band = 0; band < FBands; ++band)
        last = std::max(last, BandSpan(band).Last);
    const int width = FRows->Size().width();
    const int step = FRows->PieceStep();
    if (last < 1 || step < 1
        || (FSecondDecoder == TSecondDecoder::WherePays && !SecondDecoderPays(width, last, WorkerCount())))
        return;
    const int from = LowerPieceStart(width, last, step, FRows->PassOverCost());
    if (from > 0 && FRows->DecodeLowerPiece(from, last)) {
        std::lock_guard<std::mutex> held(FLock);
        FLowerFrom = from;
    }
}

// The decoding thread: the bands' spans one after the other, each decoded straight into rows
// of its own (the rows before it dropped, the ones it shares with the span before copied from
// that span's rows), so the band drawn from them and the decode of the next never touch the same
// rows. It goes on while the bands decoded and not yet drawn are few, so a band drawn never
// leaves it waiting to be told the next. The rows come from those the bands have handed back:
// fresh memory each band costs the system's page faults over again.
void TStreamedCopy::Decode()
{
    constexpr size_t Ahead = 2; // bands decoded and not yet drawn
    const int width = FRows->Size().width();
    StartLowerPiece();
    std::vector<uint32_t *> lines;
    for (;;) {
        TDecoded next;
        {
            std::unique_lock<std::mutex> held(FLock);
            FChanged.wait(held, [&] { return FQuit || (FNext < FBands && FReady.size() < Ahead); });
            if (FQuit)
                return;
            next.Band = FNext++;
        }
        next.Span = BandSpan(next.Band);
        if (next.Span.Empty())
            continue; // a band the copy does not reach waits for nothing
        const int count = next.Span.Last - next.Span.First;
        {
            // The rows of the span delivered last may be these: they then only move up.
            std::lock_guard<std::mutex> held(FLock);
            for (QImage &spare : FSpare)
                if (spare.isDetached() && spare.width() == width && spare.height() >= count) {
                    next.Rows = std::move(spare);
                    break;
                }
            std::erase_if(FSpare, [](const QImage &spare) { return spare.isNull(); });
        }
        // A little more than the span, for the next ones, which may be a row or two longer.
        if (next.Rows.isNull())
            next.Rows = QImage(width, std::min(count + count / 16 + 2, FRows->Size().height()), QImage::Format_ARGB32);
        bool ok = !next.Rows.isNull();
        if (ok) {
            lines.resize(size_t(count));
            for (int y = 0; y < count; ++y)
                lines[size_t(y)] = reinterpret_cast<uint32_t *>(next.Rows.scanLine(y));
            ok = FRows->RowsInto(next.Span.First, next.Span.Last, lines.data());
        }
        std::lock_guard<std::mutex> held(FLock);
        if (!ok) {
            FStopped = FRows->Stopped();
            if (!FStopped)
                FFailure = FRows->Failure().isEmpty() ? QStringLiteral("not enough memory for the picture's rows")
                                                      : FRows->Failure();
            FChanged.notify_all();
            return;
        }
        FReady.push_back(std::move(next));
        FChanged.notify_all();
    }
}

void TStreamedCopy::Start(const TSheetGeometry &g, int BandRows)
{
    if (FThread.joinable() || BandRows < 1)
        return;
    FGeometry = g;
    FBandRows = BandRows;
    FBands = (g.SheetHeight + BandRows - 1) / BandRows;
    FThread = std::thread([this] { Decode(); });
}

void TStreamedCopy::DrawBand(TBitmap32 &Band, int Top, const TSheetGeometry &g)
{
    if (Band.Empty())
        return;
    Band.Clear(SheetWhite);
    const int height = Band.Height();
    if (!FThread.joinable())
        Start(g, height);
    const TSpan span = SpanOf(Top, height, g);
    if (!span.Empty()) {
        TDecoded rows;
        {
            std::unique_lock<std::mutex> held(FLock);
            const int band = Top / FBandRows;
            // Bands the sheet passed over are not drawn; their rows go back.
            while (!FReady.empty() && FReady.front().Band < band) {
                FSpare.push_back(std::move(FReady.front().Rows));
                FReady.pop_front();
            }
            const auto ready = [&] { return !FReady.empty() && FReady.front().Band == band; };
            if (!ready() && FNext > band + 1 && FFailure.isEmpty())
                FFailure = QStringLiteral("the rows of a band were asked for out of order");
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
            rows = std::move(FReady.front());
            FReady.pop_front();
            FChanged.notify_all(); // a place has come free among the bands decoded ahead
        }
        {
            // The span's rows, which may be fewer than the buffer holding them.
            TBitmap32 source(QImage(rows.Rows.constBits(), rows.Rows.width(), rows.Span.Last - rows.Span.First,
                                    rows.Rows.bytesPerLine(), QImage::Format_ARGB32));
            source.Resampler = TResampler::Linear;
            source.DrawMode = dmBlend;
            const QSize size = FRows->Size();
            Band.DrawRows(CellInBand(g, Top), SourcePart(size, g), source, rows.Span.First, size);
        }
        // The rows go back to the decoder for a later band.
        std::lock_guard<std::mutex> held(FLock);
        FSpare.push_back(std::move(rows.Rows));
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
