#pragma once

#include "imaging/SheetWriters.h"

#include <cstdint>
#include <vector>

struct tiff;

// One multi-page TIFF file: an LZW-compressed RGB image per sheet with the output resolution
// and page numbers. Written beside the target and renamed into place when closed. A cancelled
// save keeps the pages written so far; a failed one leaves the target untouched.
class TTiffSheetWriter : public TSheetFileWriter
{
public:
    explicit TTiffSheetWriter(const QString &FileName);
    ~TTiffSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) override;
    bool Finish(bool Stopped) override;

private:
    bool WriteTags(int Width, int Height, bool Alpha, uint32_t RowsPerStrip);
    bool WriteEncoded(const QImage &Image, bool Alpha, uint32_t RowsPerStrip);
    bool WriteRepeated();
    void Discard();

    tiff *FTiff = nullptr;
    QString FTempName;
    // Where the strips of the last encoded sheet lie in the file, to copy them for a repeat.
    std::vector<uint64_t> FStripOffsets;
    std::vector<uint64_t> FStripSizes;
    int FLastWidth = 0;
    int FLastHeight = 0;
    bool FLastAlpha = false;
    uint32_t FLastRowsPerStrip = 0;
};
