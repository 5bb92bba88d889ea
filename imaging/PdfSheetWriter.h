#pragma once

#include "imaging/SheetWriters.h"

#include <memory>

class TCheckedWriteDevice;
class TOutputFile;
class TPdfDocument;

// One PDF document, one page per sheet at the sheet's physical size. Sheets are stored
// losslessly (Flate) at full resolution in the picture's colour space (its ICC profile); a
// repeated sheet references the image object of the sheet before it. The document is written to
// an unnamed file in the target's folder and put in place only when it is complete: a cancelled
// or failed save leaves no document and keeps an existing file.
class TPdfSheetWriter : public TSheetFileWriter
{
public:
    explicit TPdfSheetWriter(const QString &FileName);
    ~TPdfSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool Finish(TJobEnd End) override;

private:
    bool WrittenCompletely();
    // False, with the system's reason when a write failed, else a plain "Cannot write".
    bool FailWrite();
    void Discard();

    std::unique_ptr<TOutputFile> FFile;
    std::unique_ptr<TCheckedWriteDevice> FDevice;
    std::unique_ptr<TPdfDocument> FDocument;
    bool FRepeat = false; // the page in progress shows the image of the page before
};
