#pragma once

#include "imaging/SheetEncoder.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

class TOutputFile;

// The multi-page TIFF format: an LZW-compressed RGB image per sheet (with the horizontal
// predictor) with the output resolution, page numbers and the picture's ICC profile. A repeated
// sheet's page points at the strips of the page before, so its pixels are stored once.
class TTiffPageEncoder : public TSheetEncoder
{
public:
    bool BeginFile(TOutputFile &File, const TSheetJobInfo &Info) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool RepeatPage(bool Final) override;
    bool EndFile() override;
    void DropFile() override;

private:
    struct TStrips
    {
        std::vector<uint64_t> Offsets;
        std::vector<uint64_t> Sizes;
        int Width = 0;
        int Height = 0;
        bool Alpha = false;
        uint32_t RowsPerStrip = 0;
    };

    // Packs, differences and compresses the strips whose rows are Rows (RowsPerStrip each, the
    // last of the page shorter) on every core and writes them in order.
    bool WriteStrips(const std::vector<const uint32_t *> &Rows, bool Final);
    bool WriteDirectory();
    bool Write(const QByteArray &Data);
    bool Pad();
    bool WriteFailed();
    bool NotOpen();

    TOutputFile *FFile = nullptr;
    TSheetJobInfo FInfo;
    int FPages = 0;
    bool FBig = false;              // BigTIFF: 64-bit offsets
    uint64_t FOffset = 0;           // bytes written so far
    uint64_t FNextLinkAt = 0;       // where the offset of the next directory goes
    TStrips FStrips;                // the strips of the last encoded sheet
    bool FRepeat = false;           // the page in progress points at the strips of the one before
    int FRowsIn = 0;                // rows of the page in progress handed over
    // Rows of a strip not yet complete when a band ended, kept until the next band completes it.
    std::vector<uint32_t> FCarry;
    int FCarryRows = 0;
};
