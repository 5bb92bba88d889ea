#pragma once

#include "imaging/SheetWriters.h"

#include <cstdint>
#include <memory>
#include <vector>

struct tiff;
class TOutputFile;

// One multi-page TIFF file: an LZW-compressed RGB image per sheet with the output resolution
// and page numbers. Written to an unnamed file in the target's folder and put in place only when
// every sheet is in: a cancelled or failed save leaves no file and keeps an existing one.
class TTiffSheetWriter : public TSheetFileWriter
{
public:
    explicit TTiffSheetWriter(const QString &FileName);
    ~TTiffSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) override;
    bool Finish(TJobEnd End) override;

private:
    bool WriteTags(int Width, int Height, bool Alpha, uint32_t RowsPerStrip);
    bool WriteEncoded(const QImage &Image, bool Alpha, uint32_t RowsPerStrip);
    bool WriteRepeated();
    QString LastReason() const;
    void Discard();

    tiff *FTiff = nullptr;
    std::unique_ptr<TOutputFile> FFile;
    // Where the strips of the last encoded sheet lie in the file, to copy them for a repeat.
    std::vector<uint64_t> FStripOffsets;
    std::vector<uint64_t> FStripSizes;
    int FLastWidth = 0;
    int FLastHeight = 0;
    bool FLastAlpha = false;
    uint32_t FLastRowsPerStrip = 0;
};
