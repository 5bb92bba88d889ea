#pragma once

#include "imaging/SheetSink.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class TOutputFile;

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

// The files a save of Type to FileName writes for Sheets sheets, in order: the one file of a PDF
// or TIFF, one file per sheet (SheetFileName) for PNG and JPEG.
QStringList JobOutputFiles(TSheetFileType Type, const QString &FileName, int Sheets);
// Those of JobOutputFiles that exist already (a link counts, even one to nothing): what the save
// would replace.
QStringList ExistingJobOutputFiles(TSheetFileType Type, const QString &FileName, int Sheets);

// A sheet's page size in PDF points: pixels / resolution × 72, rounded with halves to even.
TSize SheetPageSizeInPoints(int WidthPx, int HeightPx, int Dpi);

// Base of the file writers: remembers what was written so the caller can name it.
class TSheetFileWriter : public TSheetSink
{
public:
    explicit TSheetFileWriter(const QString &FileName) : FFileName(FileName) {}

    // The files complete on disk after Finish, in sheet order.
    QStringList WrittenFiles() const { return FWritten; }
    QStringList Results() const override { return FWritten; }

protected:
    // The common start of every writer's Open: remembers the job and checks the target and the
    // resolution. False with the error set when the job cannot be written.
    bool BeginJob(const TSheetJobInfo &Info);
    // False, with the error set, when FileName can never be written as a file (the checks of
    // TOutputFile, the same for every file type).
    bool CheckTarget(const QString &FileName);
    bool Fail(const QString &Message);
    // The unnamed file a one-file writer (PDF, TIFF) writes FFileName's data into; null, with
    // the error set, when it cannot be made.
    std::unique_ptr<TOutputFile> OpenOutputFile();
    // Puts the finished File in place as FFileName and counts it written; File is gone after.
    // False with the error set, the target then as it was.
    bool PlaceOutputFile(std::unique_ptr<TOutputFile> &File);

    QString FFileName;
    TSheetJobInfo FInfo;
    QStringList FWritten;
    int FPages = 0;
    bool FFailed = false;
};

// A file name as the user writes it, for messages.
QString NativePath(const QString &FileName);

// The writer for a save of Type to FileName. Quality is the JPEG quality.
std::unique_ptr<TSheetFileWriter> CreateSheetFileWriter(TSheetFileType Type, const QString &FileName,
                                                        int Quality = 100);
// The file type from a file name's extension (pdf, tif/tiff, png, jpg/jpeg; any case);
// false when the extension is none of these.
bool SheetFileTypeFromName(const QString &FileName, TSheetFileType *Type);
