#pragma once

#include "imaging/SheetWriters.h"

#include <memory>
#include <vector>

class TCheckedWriteDevice;
class TJpegSheetEncoder;
class TOutputFile;
class TPngSheetEncoder;

// One PNG or JPEG file per sheet, named by SheetFileName. Each sheet is written to an unnamed
// file in its folder, and the files take their names only at the end: all of them when the job
// completes, those complete before the cancel when it is cancelled, none when it fails. A
// repeated sheet copies the bytes of the file before it.
class TImageFilesSheetWriter : public TSheetFileWriter
{
public:
    // Quality: JPEG quality 1-100 (100, 90, 80 or 65 from the save menu); unused for PNG.
    TImageFilesSheetWriter(const QString &FileName, TSheetFileType Type, int Quality = 100);
    ~TImageFilesSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool Finish(TJobEnd End) override;

private:
    // False with the error set from the encoder's step: the system's reason first.
    bool EncodeFailed(const QString &EncoderError);
    bool CopyPrevious(TOutputFile &File);
    // Puts every finished sheet file in place, in sheet order.
    bool PlaceAll();

    TSheetFileType FType;
    int FQuality;
    std::vector<std::unique_ptr<TOutputFile>> FFiles; // finished sheets, not yet in place
    // The sheet in progress: its file, the checked device over it and its encoder.
    std::unique_ptr<TOutputFile> FCurrent;
    std::unique_ptr<TCheckedWriteDevice> FDevice;
    std::unique_ptr<TPngSheetEncoder> FPng;
    std::unique_ptr<TJpegSheetEncoder> FJpeg;
    QString FEncoderError;
    bool FRepeat = false; // the sheet in progress copies the file of the one before
};
