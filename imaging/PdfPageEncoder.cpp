/*
 * Encodes a job's sheets as PDF pages on an output file that the caller has opened, through a
 * TPdfDocument writing to a TCheckedWriteDevice that wraps the file's device. Calls go BeginFile,
 * then for each sheet BeginPage, one PageBand per band and EndPage, with RepeatPage in place of
 * those three for a sheet shown again, and finally EndFile or DropFile. After every band and page
 * the file is flushed, so a full disk is reported with the system's reason when it happens, not
 * only at the end. FPages counts ended pages.
 */
#include "imaging/PdfPageEncoder.h"

#include "imaging/CheckedWriteDevice.h"
#include "imaging/OutputFile.h"
#include "imaging/PdfDocument.h"
#include "imaging/SheetWriters.h"

TPdfPageEncoder::TPdfPageEncoder(const TPdfPagePlacement &Placement) : FPlacement(Placement) {}

TPdfPageEncoder::~TPdfPageEncoder() = default;

bool TPdfPageEncoder::BeginFile(TOutputFile &File, const TSheetJobInfo &Info)
{
    FFile = &File;
    FInfo = Info;
    FPages = 0;
    FDevice = std::make_unique<TCheckedWriteDevice>(&File.Device());
    FDocument = std::make_unique<TPdfDocument>(*FDevice);
    FDocument->SetTurnedPages(FPlacement.Turned);
    if (Info.ProfileIsOutput)
        FDocument->SetOutputIntent(Info.Profile.Icc(), Info.Profile.Description());
    // FailWrite always returns false, so a refused Begin returns false with its reason recorded.
    return FDocument->Begin(QStringLiteral("OrvoPrint")) || FailWrite();
}

bool TPdfPageEncoder::NotOpen()
{
    return Fail(TEncoderFailure::Refused, TJobErrorKind::PdfNotOpen);
}

bool TPdfPageEncoder::BeginPage(const TSheetPage &Page)
{
    return StartPage(Page, false);
}

bool TPdfPageEncoder::RepeatPage(bool Final)
{
    if (!FDocument)
        return NotOpen();
    // A repeat copies FLast, so at least one page must have been ended first.
    if (FPages == 0)
        return Fail(TEncoderFailure::Refused, TJobErrorKind::NoSheet);
    TSheetPage page = FLast;
    page.Final = Final;
    // No bands are sent between these calls: with Repeat set, the document uses the previous
    // page's image again.
    return StartPage(page, true) && EndPage();
}

bool TPdfPageEncoder::StartPage(const TSheetPage &Page, bool Repeat)
{
    if (!FDocument)
        return NotOpen();
    QSizeF paper;
    QRectF place;
    if (FPlacement.Paper.isEmpty()) {
        // Exactly the sheet's size, no margins: the image covers the whole page.
        const TSize points = SheetPageSizeInPoints(Page.Width, Page.Height, FInfo.Dpi);
        // A sheet whose size comes out under one point on either side cannot be a PDF page.
        if (points.cx < 1 || points.cy < 1)
            return Fail(TEncoderFailure::Refused, TJobErrorKind::PdfPageTooSmall);
        paper = QSizeF(points.cx, points.cy);
        place = QRectF(QPointF(0, 0), paper);
    } else {
        // The sheet keeps its physical size on the paper: pixels / resolution.
        paper = FPlacement.Paper;
        // Points are pixels × 72 / dpi: a sheet 4960 pixels wide at 600 dpi is 595.2 points wide,
        // placed at Offset on the fixed paper.
        place = QRectF(FPlacement.Offset, QSizeF(Page.Width * 72.0 / FInfo.Dpi, Page.Height * 72.0 / FInfo.Dpi));
    }
    FRepeat = Repeat; // its image is used again
    FLast = Page;
    // With SrgbWithoutProfile, a job without a profile still gets an sRGB profile, not device RGB.
    const QByteArray icc = FPlacement.SrgbWithoutProfile ? FInfo.Profile.IccOrSrgb() : FInfo.Profile.Icc();
    return FDocument->BeginPage(paper, place, Page.Width, Page.Height, Page.Opaque, icc, FRepeat) || FailWrite();
}

bool TPdfPageEncoder::PageBand(const QImage &Rows)
{
    if (!FDocument)
        return NotOpen();
    if (!FDocument->AddRows(Rows))
        return FailWrite();
    return WrittenCompletely();
}

bool TPdfPageEncoder::EndPage()
{
    if (!FDocument)
        return NotOpen();
    if (!FDocument->EndPage())
        return FailWrite();
    if (!WrittenCompletely())
        return false;
    ++FPages;
    return true;
}

bool TPdfPageEncoder::EndFile()
{
    if (!FDocument)
        return NotOpen();
    const bool ended = FDocument->End() && WrittenCompletely();
    // Keeps a reason WrittenCompletely already recorded; otherwise FailWrite records one.
    if (!ended && FFailure.Kind == TEncoderFailure::None)
        FailWrite();
    // The document and device go whether or not the end succeeded; FFile stays, since the caller
    // owns the file.
    FDocument.reset();
    FDevice.reset();
    return ended;
}

// Nothing more is written, so the file holds an unfinished document; the encoder forgets it.
void TPdfPageEncoder::DropFile()
{
    FDocument.reset();
    FDevice.reset();
    FFile = nullptr;
}

bool TPdfPageEncoder::WrittenCompletely()
{
    // The system's reason for a write that did not reach the disk (a full disk, a file size limit).
    TOutputDevice &file = FFile->Device();
    // Flushing pushes buffered bytes to the file, so a full disk shows up here rather than at the
    // end.
    if (!FDevice->Failed() && file.Flush())
        return true;
    // The checked device's own reason comes first; only a failed flush falls back to the file's
    // errno.
    return Fail(TEncoderFailure::Write,
                FDevice->Failed() ? FDevice->Reason() : TJobError::OfSystem(file.FailedErrno()));
}

bool TPdfPageEncoder::FailWrite()
{
    // A sound disk means the document itself refused, so the failure carries no system reason.
    if (WrittenCompletely()) // the document refused, not the disk
        Fail(TEncoderFailure::Write, TJobError());
    return false;
}
