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
    TTiffPageEncoder();
    ~TTiffPageEncoder() override;
    TTiffPageEncoder(const TTiffPageEncoder &) = delete;
    TTiffPageEncoder &operator=(const TTiffPageEncoder &) = delete;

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

    class TStripCoder;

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
    // The page's strips, compressed on helper threads while the job draws its next bands.
    std::unique_ptr<TStripCoder> FCoder;
    uint8_t *FStrip = nullptr;      // the samples of the strip being filled, once it has a row
    uint32_t FStripRows = 0;        // rows in it so far
};
