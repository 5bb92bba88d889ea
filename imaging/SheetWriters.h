#pragma once

#include "imaging/SheetSink.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TOutputFile;
class TSheetEncoder;
class TSheetFileWriter;
struct TEncoderFailure;

// The file types a job can save. The numbers only name the types; where a type is picked from a
// list (the save dialog's filters, the save menu) the list's position is looked up in
// SheetFormats().
enum class TSheetFileType : uint8_t {
    Pdf = 1,
    Tiff = 2,
    Png = 3,
    Jpeg = 4,
};

// One output format: what the save dialog, the export command, the file names and the messages
// need to know about it, its encoder and where its files go.
struct TSheetFormat
{
    TSheetFileType Id;
    QString Name;           // in messages: "PDF", "TIFF", "PNG", "JPEG"
    QString TypeName;       // the export command's --type word; its extensions are accepted too
    QStringList Extensions; // lower case, in the order the save dialog's filter shows them
    QString DefaultExtension; // the one a typed name without an extension gets
    const char *FilterTextKey; // the language key of the save dialog's filter text
    // The placement of its files: SheetFileName per sheet (TFilePerSheetWriter), else every
    // sheet in the one file (TOneFileSheetWriter).
    bool OneFilePerSheet;
    bool TakesQuality;      // a JPEG quality applies
    std::unique_ptr<TSheetEncoder> (*CreateEncoder)(int Quality);
};

// Every output format, in the order of the save dialog's filters and the save menu.
const std::vector<TSheetFormat> &SheetFormats();
// The format of Type; null for a value that names none.
const TSheetFormat *FindSheetFormat(TSheetFileType Type);
// The format of the save dialog's filter FilterIndex (1-based); null outside the list.
const TSheetFormat *SheetFormatAtFilter(int FilterIndex);
// The save dialog's filter index (1-based) of Type; 0 for a value that names none.
int SheetFormatFilterIndex(TSheetFileType Type);
// The format a --type word names (its TypeName or one of its extensions, any case); null for none.
const TSheetFormat *SheetFormatByTypeName(const QString &Word);
// The --type words joined for a message: "pdf, tiff, png or jpeg" (Separator empty) or
// "pdf|tiff|png|jpeg".
QString SheetFormatTypeNames(const QString &Separator = QString());
// The save dialog's filter: each format's text (Text(FilterTextKey)) and its patterns, all
// separated by "|": "PDF files|*.pdf|TIFF files|*.tiff;*.tif|...".
QString SheetFormatsFilter(const std::function<QString(const char *Key)> &Text);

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

// Base of the file placements (SheetFilePlacements.h): the target checks, the files written, so
// the caller can name them, and the wording of their failures.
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
    bool Fail(const TJobError &Error);
    bool Fail(TJobErrorKind Kind) { return Fail(TJobError::Of(Kind)); }
    // False, with the error set from an encoder's Failure as a failed write of File.
    bool FailEncoding(const TEncoderFailure &Failure, const QString &File);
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
