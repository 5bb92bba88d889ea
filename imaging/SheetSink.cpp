#include "imaging/SheetSink.h"

#include <cstring>

QImage RowsAsOpaque(const QImage &Rows)
{
    if (Rows.isNull() || Rows.format() == QImage::Format_RGB32)
        return Rows;
    // Built over the const pointer: a read-only wrapper that never copies the pixels.
    return QImage(Rows.constBits(), Rows.width(), Rows.height(), Rows.bytesPerLine(), QImage::Format_RGB32);
}

bool TSheetSink::BeginPage(const TSheetPage &Page)
{
    FGathering = Page;
    FGatheredRows = 0;
    FGathered = TBitmap32();
    if (Page.SameAsPrevious && !FLastGathered.Empty())
        return true;
    const QImage sheet(Page.Width, Page.Height, QImage::Format_ARGB32);
    if (sheet.isNull()) {
        FError = QStringLiteral("Not enough memory for a sheet of %1 × %2 pixels.").arg(Page.Width).arg(Page.Height);
        return false;
    }
    FGathered = TBitmap32(sheet);
    return true;
}

bool TSheetSink::PageBand(const QImage &Rows)
{
    if (FGathering.SameAsPrevious && FGathered.Empty())
        return true; // the sheet before is handed over again
    if (FGathered.Empty() || Rows.width() != FGathered.Width() || FGatheredRows + Rows.height() > FGathered.Height()) {
        FError = QStringLiteral("A band does not fit its sheet.");
        return false;
    }
    const size_t bytes = size_t(Rows.width()) * sizeof(uint32_t);
    // An opaque band's top bytes are 0xFF already (RGB32 promises it): the sheet keeps them.
    for (int y = 0; y < Rows.height(); ++y)
        std::memcpy(FGathered.ScanLine(FGatheredRows + y), Rows.constScanLine(y), bytes);
    FGatheredRows += Rows.height();
    return true;
}

bool TSheetSink::EndPage()
{
    if (FGathering.SameAsPrevious && FGathered.Empty()) {
        return Page(FLastGathered, true, FGathering.Final);
    }
    if (FGathered.Empty() || FGatheredRows != FGathered.Height()) {
        FError = QStringLiteral("A sheet ended before all its rows came.");
        return false;
    }
    FLastGathered = FGathered;
    FGathered = TBitmap32();
    return Page(FLastGathered, FGathering.SameAsPrevious, FGathering.Final);
}

bool TSheetSink::PageInOneBand(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final)
{
    TSheetPage page;
    page.Width = Sheet.Width();
    page.Height = Sheet.Height();
    page.SameAsPrevious = SameAsPrevious;
    page.Final = Final;
    // A repeated sheet's pixels are not read again: no need to look for transparency.
    page.Opaque = SameAsPrevious || Sheet.IsOpaque();
    if (!BeginPage(page))
        return false;
    // The rows go along with a repeat too: a sink with nothing to repeat yet writes them.
    if (!PageBand(page.Opaque ? RowsAsOpaque(Sheet.Image()) : Sheet.Image()))
        return false;
    return EndPage();
}
