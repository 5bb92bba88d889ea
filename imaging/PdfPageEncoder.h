#pragma once

#include "imaging/SheetEncoder.h"

#include <QPointF>
#include <QSizeF>

#include <memory>

class TCheckedWriteDevice;
class TPdfDocument;

// Where a PDF page puts its sheet.
struct TPdfPagePlacement
{
    // The paper in points: every page is this size and shows its sheet at Offset, at the sheet's
    // physical size (a print). Empty: every page is exactly its sheet's size (a save).
    QSizeF Paper;
    QPointF Offset;
    bool Turned = false; // the pages lie on the paper turned a quarter (TPdfDocument::SetTurnedPages)
    // The sheets' numbers are sRGB when the job has no profile, and say so; else they are left
    // device RGB, as a file of a picture without a profile is.
    bool SrgbWithoutProfile = false;
};

// The PDF format: one page per sheet, stored losslessly (Flate) at full resolution in the
// picture's colour space (its ICC profile); a repeated sheet references the image object of the
// sheet before. Written by TPdfDocument as the bands come.
class TPdfPageEncoder : public TSheetEncoder
{
public:
    explicit TPdfPageEncoder(const TPdfPagePlacement &Placement = {});
    ~TPdfPageEncoder() override;

    bool BeginFile(TOutputFile &File, const TSheetJobInfo &Info) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool RepeatPage(bool Final) override;
    bool EndFile() override;
    void DropFile() override;

    int Pages() const { return FPages; }

private:
    bool StartPage(const TSheetPage &Page, bool Repeat);
    bool NotOpen();
    // True when every byte so far reached the file; else false with the system's reason.
    bool WrittenCompletely();
    // False: the system's reason when a write failed, else none (the document refused).
    bool FailWrite();

    TPdfPagePlacement FPlacement;
    TOutputFile *FFile = nullptr;
    std::unique_ptr<TCheckedWriteDevice> FDevice;
    std::unique_ptr<TPdfDocument> FDocument;
    TSheetJobInfo FInfo;
    TSheetPage FLast; // the sheet ended last, for a repeat
    int FPages = 0;
    bool FRepeat = false; // the page in progress shows the image of the page before
};
