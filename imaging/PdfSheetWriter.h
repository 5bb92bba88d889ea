#pragma once

#include "imaging/PdfSheetPage.h"
#include "imaging/SheetWriters.h"

#include <memory>

class QPainter;
class QPdfWriter;
class TCheckedWriteDevice;
class TOutputFile;

// One PDF document, one page per sheet at the sheet's physical size. Sheets are stored
// losslessly (Flate) at full resolution; a repeated sheet references the image object of the
// sheet before it. The document is written to an unnamed file in the target's folder and put in
// place only when it is complete: a cancelled or failed save leaves no document and keeps an
// existing file.
class TPdfSheetWriter : public TSheetFileWriter
{
public:
    explicit TPdfSheetWriter(const QString &FileName);
    ~TPdfSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) override;
    bool Finish(TJobEnd End) override;

private:
    bool WrittenCompletely();
    void Discard();

    std::unique_ptr<TOutputFile> FFile;
    std::unique_ptr<TCheckedWriteDevice> FDevice;
    std::unique_ptr<QPdfWriter> FWriter;
    std::unique_ptr<QPainter> FPainter;
    TPdfSheetPage FSheetPage;
};
