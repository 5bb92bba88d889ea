/*
 * Splits a sheet into bands of whole rows that wrap the sheet's own buffer, and draws them stacked
 * into the target. The bands are kept between calls, so a repeated sheet is drawn from the same
 * QImages.
 */
#include "imaging/PdfSheetPage.h"

#include <QPainter>

#include <algorithm>

void TPdfSheetPage::Draw(QPainter &Painter, const TBitmap32 &Sheet, bool SameAsPrevious, const QRectF &Target)
{
    const QImage &image = Sheet.Image();
    if (image.isNull())
        return;
    // Same buffer address and size: the kept bands still wrap live, unchanged rows.
    const bool reuse = SameAsPrevious && !FBands.empty() && FBandsBits == image.constBits()
                       && FBandsSize == image.size();
    if (!reuse) {
        FBands.clear();
        // About 4 MB of RGB a band.
        const QImage::Format format = Sheet.IsOpaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32;
        // Rows per band: 4 MiB over 3 bytes per pixel. Width 4960 gives 4194304 / 14880 = 281
        // rows, so a height of 7016 makes 25 bands, the last of 272 rows.
        const int rows = int(std::clamp<qint64>((qint64(4) << 20) / (qint64(image.width()) * 3), 1, image.height()));
        for (int y = 0; y < image.height(); y += rows) {
            const int h = qMin(rows, image.height() - y);
            // Wrappers over the sheet's rows, no copy; nothing writes through them.
            FBands.emplace_back(const_cast<uchar *>(image.constScanLine(y)), image.width(), h, image.bytesPerLine(),
                                format);
        }
        FBandsBits = image.constBits();
        FBandsSize = image.size();
    }
    Painter.setRenderHint(QPainter::LosslessImageRendering, true);
    // Each band's top is its first row times the scale, so neighbouring bands meet with no gap or
    // overlap.
    const double scaleY = Target.height() / image.height();
    int y = 0;
    for (const QImage &band : FBands) {
        Painter.drawImage(QRectF(Target.left(), Target.top() + y * scaleY, Target.width(), band.height() * scaleY), band);
        y += band.height();
    }
}

void TPdfSheetPage::Clear()
{
    FBands.clear();
    FBandsBits = nullptr;
    FBandsSize = {};
}
