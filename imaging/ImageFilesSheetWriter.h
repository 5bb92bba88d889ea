#pragma once

#include "imaging/SheetWriters.h"

// One PNG or JPEG file per sheet, named by SheetFileName. Each file is written beside its
// final name and renamed into place; a repeated sheet copies the bytes of the file before it.
// Files already written stay when the job is cancelled or fails.
class TImageFilesSheetWriter : public TSheetFileWriter
{
public:
    // Quality: JPEG quality 1-100 (100, 90, 80 or 65 from the save menu); unused for PNG.
    TImageFilesSheetWriter(const QString &FileName, TSheetFileType Type, int Quality = 100);

    bool Open(const TSheetJobInfo &Info) override;
    bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) override;
    bool Finish(bool Stopped) override;

private:
    bool CopyPrevious(const QString &Target);

    TSheetFileType FType;
    int FQuality;
};
