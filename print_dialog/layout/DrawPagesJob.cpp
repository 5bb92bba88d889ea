#include "print_dialog/layout/DrawPagesJob.h"

#include "imaging/OrvoImageUtils.h"
#include "print_dialog/layout/SheetRenderer.h"
#include "support/Logs.h"

#include <QImage>

#include <exception>
#include <new>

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

} // namespace

TDrawPagesResult RunDrawPages(const TLayoutSettings &Settings, const TPictureSource &Picture, TBitmaps *Pages,
                              TSheetSink *Sink, const TDrawPagesCallbacks &Callbacks)
{
    TDrawPagesResult result;
    const TDrawPagesMode mode = Settings.Mode;
    const bool preview = mode == dpPreview;
    Log("DrawPages - Start");
    if (!Settings.Format) {
        result.Ok = true; // nothing selected, nothing to do
        return result;
    }
    if (preview ? Pages == nullptr : Sink == nullptr) {
        result.Error = QStringLiteral("No destination for the sheets.");
        return result;
    }
    Log("DrawPages - 1");
    Log("DrawPages - 2");
    if (preview)
        Pages->clear();
    Log("DrawPages - 3");
    Log("DrawPages - 4");
    if (mode == dpPrint) {
        Log("DrawPages - 5");
    } else {
        Log("DrawPages - 7");
        Log("DrawPages - 8");
        if (Settings.Orientation == 0)
            Log("DrawPages - 9");
    }
    const TSheetGeometry g = ComputeSheetGeometry(Settings);
    result.Geometry = g;
    if (mode == dpPrint)
        Log("DrawPages - 6");
    else if (Settings.Orientation == 0)
        Log("DrawPages - 10");
    Log("DrawPages - 11");
    Log("DrawPages - 12");
    Log("DrawPages - 13");
    WriteLog(QStringLiteral("DrawPages OriginalWidth = ") + QString::number(Settings.PictureWidth));
    WriteLog(QStringLiteral("DrawPages OriginalHeight = ") + QString::number(Settings.PictureHeight));
    Log("DrawPages - 14");
    Log("DrawPages - 15");
    Log("DrawPages - 16");

    auto finishLog = [] {
        Log("DrawPages - final");
        Log("DrawPages - pre end");
        Log("DrawPages - end");
    };

    // The picture the copies come from: the preview copy as it is (nearest sampling), or the
    // full picture decoded once for the whole run (linear sampling).
    TBitmap32 picture;
    if (preview) {
        if (Picture.Preview != nullptr && !Picture.Preview->Empty()) {
            picture = *Picture.Preview;
            Log("Assigned prew image");
        } else {
            Log("Except Assign prew image");
        }
        picture.Resampler = TResampler::Nearest;
        picture.DrawMode = dmBlend;
    } else if (g.Drawable) {
        if (Picture.Full != nullptr) {
            picture = *Picture.Full;
        } else {
            const QString why = LoadPictureToBitmap32(&picture, Picture.Path, -1, -1);
            if (!why.isEmpty() || picture.Empty()) {
                Log("Except Assign orig image");
                result.Error = QStringLiteral("The picture could not be loaded: %1 (%2)")
                                   .arg(why.isEmpty() ? QStringLiteral("empty picture") : why, Picture.Path);
            }
        }
        if (result.Error.isEmpty() && picture.Empty()) {
            Log("Except Assign orig image");
            result.Error = QStringLiteral("The picture is empty.");
        }
        picture.Resampler = TResampler::Linear;
        picture.DrawMode = dmBlend;
    }
    Log("DrawPages - 17");
    Log("DrawPages - 18");
    if (Callbacks.Progress)
        Callbacks.Progress(g.Copies > 0 ? g.Copies : 0, 0);
    Log("DrawPages - 19");

    if (!result.Error.isEmpty()) {
        finishLog();
        return result;
    }
    if (!g.Drawable) {
        // Nothing can be placed. The preview shows one blank sheet of the paper (when it has a
        // size) so the user sees the margins ate the sheet; print and save make nothing, because
        // an empty output must not pass for a finished one.
        if (preview && g.SheetCount > 0) {
            const TBitmap32 blank = NewBlankSheet(std::max(1, g.SheetWidth), std::max(1, g.SheetHeight));
            if (!blank.Empty()) {
                Pages->push_back(blank);
                result.SheetsMade = 1;
            }
        }
        if (preview)
            result.Ok = true;
        else
            result.Error = g.Problem;
        Log("DrawPages - 20");
        Log("DrawPages - 23");
        finishLog();
        return result;
    }

    Log("DrawPages - 20");
    bool sinkOpen = false;
    try {
        if (!preview) {
            TSheetJobInfo info;
            info.Dpi = g.Dpi;
            info.SheetCount = g.SheetCount;
            info.SheetWidth = g.SheetWidth;
            info.SheetHeight = g.SheetHeight;
            sinkOpen = true; // Finish is owed from here on, also after a failed Open
            if (!Sink->Open(info)) {
                result.Error = Sink->Error();
                if (result.Error.isEmpty())
                    result.Error = QStringLiteral("The output could not be opened.");
                Sink->Finish(true);
                finishLog();
                return result;
            }
        }

        const int N = g.Copies;
        const int perSheet = g.CopiesPerSheet();
        const TMarkerPlace base{0, 0, g.Columns, g.Rows, g.MarkerLength, g.Spacing};
        // Only worth resampling ahead when a sheet shows the picture more than once.
        TBitmap32 cellCopy;
        if (perSheet > 1)
            cellCopy = PrepareCellCopy(picture, g);
        const bool useCellCopy = !cellCopy.Empty();

        TBitmap32 fullSheet; // the first full sheet, handed out again for every later full one
        TBitmap32 sheet;     // the sheet in progress
        bool haveSheet = false;
        bool sheetReused = false;
        qint64 lastOutKey = 0;      // the pixel buffer of the sheet handed to the sink last
        int col = 0, row = 0;

        auto outputSheet = [&](bool final) -> bool {
            const qint64 key = sheet.Image().cacheKey();
            const bool same = sheetReused && key == lastOutKey;
            if (!Sink->Page(sheet, same, final)) {
                result.Error = Sink->Error();
                if (result.Error.isEmpty())
                    result.Error = QStringLiteral("A sheet could not be output.");
                return false;
            }
            lastOutKey = key;
            ++result.SheetsMade;
            return true;
        };
        auto sheetDone = [&] {
            if (preview) {
                Pages->push_back(sheet);
                ++result.SheetsMade;
            }
        };

        for (int k = 1; k <= N; ++k) {
            if (Callbacks.Stopped && Callbacks.Stopped()) {
                result.Stopped = true;
                break;
            }
            if (Callbacks.Progress)
                Callbacks.Progress(N, k);
            if (col == 0 && row == 0) {
                if (haveSheet && !preview && !outputSheet(false))
                    break;
                const bool full = N - (k - 1) >= perSheet;
                if (full && !fullSheet.Empty()) {
                    sheet = fullSheet;
                    sheetReused = true;
                } else {
                    sheet = TBitmap32(); // release before the next one is made
                    sheet = NewBlankSheet(g.SheetWidth, g.SheetHeight);
                    sheetReused = false;
                    if (sheet.Empty()) {
                        result.Error = QStringLiteral("Not enough memory for a sheet of %1 × %2 pixels.")
                                           .arg(g.SheetWidth)
                                           .arg(g.SheetHeight);
                        haveSheet = false;
                        break;
                    }
                }
                haveSheet = true;
            }
            // A reused sheet already holds this copy and its markers.
            const TRect cell = g.Cell(col, row);
            if (!sheetReused) {
                if (useCellCopy)
                    sheet.Draw(cell, cellCopy.BoundsRect(), cellCopy);
                else
                    DrawCopy(sheet, cell, g.Placement, g.First, picture);
            }
            Log("DrawPages - 21");
            if (!sheetReused) {
                TMarkerPlace place = base;
                place.Col = col;
                place.Row = row;
                DrawMarkers(sheet, cell, g.MarkerStyle, place);
            }
            Log("DrawPages - 22");
            ++result.CopiesDrawn;
            if (++col >= g.Columns) {
                col = 0;
                if (++row >= g.Rows)
                    row = 0;
            }
            const bool sheetComplete = (col == 0 && row == 0) || k == N;
            if (sheetComplete) {
                if (!sheetReused && fullSheet.Empty() && col == 0 && row == 0 && k < N)
                    fullSheet = sheet; // shares the buffer; it is not drawn on again
                sheetDone();
            }
        }
        Log("DrawPages - 23");
        if (!preview) {
            bool ok = result.Error.isEmpty() && !result.Stopped;
            if (ok && haveSheet)
                ok = outputSheet(true);
            sinkOpen = false;
            const bool finished = Sink->Finish(!ok);
            if (ok && !finished) {
                result.Error = Sink->Error();
                if (result.Error.isEmpty())
                    result.Error = QStringLiteral("The output could not be completed.");
                ok = false;
            }
            result.Ok = ok;
        } else {
            result.Ok = result.Error.isEmpty() && !result.Stopped;
        }
    } catch (const std::bad_alloc &) {
        result.Error = QStringLiteral("Not enough memory to lay out the sheets.");
    } catch (const std::exception &e) {
        result.Error = QString::fromLocal8Bit(e.what());
    }
    if (sinkOpen) {
        result.Ok = false;
        Sink->Finish(true);
    }
    if (result.Stopped)
        result.Error.clear();
    finishLog();
    return result;
}
