#pragma once

#include "imaging/SheetSink.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QPdfWriter;
class QSaveFile;
class TCheckedWriteDevice;
struct tiff;

// The file types of "save as", numbered as the save dialog's filter index.
enum class TSheetFileType : uint8_t {
    Pdf = 1,
    Tiff = 2,
    Png = 3,
    Jpeg = 4,
};

// The file of sheet Index (1-based) of a PNG or JPEG save to FileName: the chosen name for the
// first sheet, then the name with "_<Index>" before its extension (layout.jpg, layout_2.jpg).
QString SheetFileName(const QString &FileName, int Index);

// A sheet's page size in PDF points: pixels / resolution × 72, rounded with halves to even.
TSize SheetPageSizeInPoints(int WidthPx, int HeightPx, int Dpi);

// The sheet pixels without an alpha channel when every pixel is opaque (sharing the sheet's
// buffer, no copy), else the sheet itself. Encoders then store three channels, not four.
QImage OpaqueSheetImage(const TBitmap32 &Sheet);

// Base of the file writers: remembers what was written so the caller can name it.
class TSheetFileWriter : public TSheetSink
{
public:
    explicit TSheetFileWriter(const QString &FileName) : FFileName(FileName) {}

    // The files complete on disk after Finish, in sheet order.
    QStringList WrittenFiles() const { return FWritten; }
    QStringList Results() const override { return FWritten; }
    int PagesWritten() const { return FPages; }

protected:
    // False, with the error set, when FileName can never be written as a file.
    bool CheckTarget(const QString &FileName);
    bool Fail(const QString &Message);

    QString FFileName;
    TSheetJobInfo FInfo;
    QStringList FWritten;
    int FPages = 0;
    bool FFailed = false;
};

// One PDF document, one page per sheet at the sheet's physical size. Sheets are stored
// losslessly (Flate) at full resolution; a repeated sheet references the image object of the
// sheet before it. The document is written beside the target and renamed into place only when
// it is complete: a cancelled or failed save leaves no document and keeps an existing file.
class TPdfSheetWriter : public TSheetFileWriter
{
public:
    explicit TPdfSheetWriter(const QString &FileName);
    ~TPdfSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool Page(const TBitmap32 &Sheet, bool SameAsPrevious, bool Final) override;
    bool Finish(bool Stopped) override;

private:
    bool WrittenCompletely();
    void Discard();

    std::unique_ptr<QSaveFile> FFile;
    std::unique_ptr<TCheckedWriteDevice> FDevice;
    std::unique_ptr<QPdfWriter> FWriter;
    std::unique_ptr<QPainter> FPainter;
    // The bands of the sheet drawn last, over the sheet's own buffer: drawing them again reuses
    // their stored image objects, which Qt finds by the images' cache keys before it reads any
    // pixel. FBandsBits and FBandsSize tell which buffer they wrap.
    std::vector<QImage> FBands;
    const uchar *FBandsBits = nullptr;
    QSize FBandsSize;
};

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

// The writer for a save of Type to FileName. Quality is the JPEG quality.
std::unique_ptr<TSheetFileWriter> CreateSheetFileWriter(TSheetFileType Type, const QString &FileName,
                                                        int Quality = 100);
// The file type from a file name's extension (pdf, tif/tiff, png, jpg/jpeg; any case);
// false when the extension is none of these.
bool SheetFileTypeFromName(const QString &FileName, TSheetFileType *Type);
