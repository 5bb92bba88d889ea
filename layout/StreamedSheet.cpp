#include "layout/StreamedSheet.h"

#include "layout/SheetRenderer.h"

#include <stdexcept>

void TStreamedCopy::DrawBand(TBitmap32 &Band, int Top, const TSheetGeometry &g)
{
    if (Band.Empty())
        return;
    Band.Clear(SheetWhite);
    const TRect cell = g.Cell(0, 0);
    if (cell.Top < Top + Band.Height() && cell.Bottom > Top) {
        // The part CopySourceRect names, drawn as DrawCopy draws it, in the band's rows.
        const QSize size = FRows->Size();
        const TRect whole{0, 0, size.width(), size.height()};
        const TRect src = g.Placement == TPlacement::Fill ? CenterImage(whole, g.First) : whole;
        const TRect dst{cell.Left, cell.Top - Top, cell.Right, cell.Bottom - Top};
        int first = 0, last = 0;
        TBitmap32::SourceRows(dst, src, size, TResampler::Linear, 0, Band.Height(), &first, &last);
        if (first < last) {
            TBitmap32 rows;
            if (!FRows->Rows(first, last, rows)) {
                // A stopped band is left as it is: the run hears the stop before it hands on
                // anything further, and abandons the output.
                if (FRows->Stopped())
                    return;
                throw std::runtime_error("the picture could not be decoded: " + FRows->Failure().toStdString());
            }
            rows.Resampler = TResampler::Linear;
            rows.DrawMode = dmBlend;
            Band.DrawRows(dst, src, rows, first, size);
        }
    }
    DrawMarkers(Band, cell, g.MarkerStyle, MarkerPlaceOf(g, 0, 0), Top);
}

bool ShowsCopyOnce(const TSheetGeometry &g)
{
    return g.Drawable && g.Cells.empty() && g.CopiesPerSheet() == 1;
}

std::unique_ptr<TStreamedCopy> OpenStreamedCopy(const QString &Path, const TSheetGeometry &g, const TPictureSizeHint &Need)
{
    if (!ShowsCopyOnce(g) || Path.isEmpty())
        return nullptr;
    // The size the loader decodes at: at least the wish, where the wish reduces the picture.
    const QSize min = Need.AtLeast && Need.Width > 0 && Need.Height > 0 ? QSize(Need.Width, Need.Height) : QSize();
    std::unique_ptr<TRowSource> rows = OpenJpegRowSource(Path, min);
    if (!rows)
        rows = OpenPngRowSource(Path); // decoded at full size either way
    if (!rows)
        return nullptr;
    return std::make_unique<TStreamedCopy>(std::move(rows));
}
