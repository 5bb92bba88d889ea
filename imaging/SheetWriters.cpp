/*
 * Describes the four output formats in one static table and answers every lookup from it: by type,
 * by save-dialog filter position, by --type word or by file extension, plus the message and filter
 * strings built from it. The table's OneFilePerSheet flag decides both which file names a save
 * produces (JobOutputFiles through SheetFileName) and which writer CreateSheetFileWriter builds.
 * TSheetFileWriter holds the state the writers share: BeginJob resets it for a job, OpenOutputFile
 * and PlaceOutputFile bracket a one-file save, and each failure goes through Fail, which records
 * the error and sets FFailed.
 */
#include "imaging/SheetWriters.h"

#include "imaging/ImageFileEncoders.h"
#include "imaging/OutputFile.h"
#include "imaging/PdfPageEncoder.h"
#include "imaging/SheetFilePlacements.h"
#include "imaging/TiffPageEncoder.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Takes and ignores the quality so every factory fits the table's CreateEncoder signature; only
// the JPEG entry uses MakeJpegEncoder instead.
template <typename Encoder>
std::unique_ptr<TSheetEncoder> MakeEncoder(int)
{
    return std::make_unique<Encoder>();
}

std::unique_ptr<TSheetEncoder> MakeJpegEncoder(int Quality)
{
    return std::make_unique<TJpegFileEncoder>(Quality);
}

} // namespace

const std::vector<TSheetFormat> &SheetFormats()
{
    // A function-local static built once on first use, so the pointers the lookups below return
    // stay valid for the program's life. Its order is the filter order: SheetFormatAtFilter(3) is
    // PNG.
    static const std::vector<TSheetFormat> formats = {
        {TSheetFileType::Pdf, QStringLiteral("PDF"), QStringLiteral("pdf"), {QStringLiteral("pdf")},
         QStringLiteral("pdf"), "CAPTION_FILES_1", false, false, MakeEncoder<TPdfPageEncoder>},
        {TSheetFileType::Tiff, QStringLiteral("TIFF"), QStringLiteral("tiff"),
         {QStringLiteral("tiff"), QStringLiteral("tif")}, QStringLiteral("tif"), "CAPTION_FILES_2", false, false,
         MakeEncoder<TTiffPageEncoder>},
        {TSheetFileType::Png, QStringLiteral("PNG"), QStringLiteral("png"), {QStringLiteral("png")},
         QStringLiteral("png"), "CAPTION_FILES_3", true, false, MakeEncoder<TPngFileEncoder>},
        {TSheetFileType::Jpeg, QStringLiteral("JPEG"), QStringLiteral("jpeg"),
         {QStringLiteral("jpg"), QStringLiteral("jpeg")}, QStringLiteral("jpg"), "CAPTION_FILES_4", true, true,
         MakeJpegEncoder},
    };
    return formats;
}

const TSheetFormat *FindSheetFormat(TSheetFileType Type)
{
    for (const TSheetFormat &format : SheetFormats())
        if (format.Id == Type)
            return &format;
    return nullptr;
}

const TSheetFormat *SheetFormatAtFilter(int FilterIndex)
{
    const std::vector<TSheetFormat> &formats = SheetFormats();
    // Filters are 1-based: 0, negatives and anything above the count (5 with four formats) give
    // null, and the size_t cast is only reached once the index is known to be positive.
    if (FilterIndex < 1 || size_t(FilterIndex) > formats.size())
        return nullptr;
    return &formats[size_t(FilterIndex - 1)];
}

int SheetFormatFilterIndex(TSheetFileType Type)
{
    const std::vector<TSheetFormat> &formats = SheetFormats();
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i].Id == Type)
            return int(i) + 1;
    return 0;
}

const TSheetFormat *SheetFormatByTypeName(const QString &Word)
{
    // The stored words are lower case, so lowering the input makes the match ignore case: "TIF"
    // finds TIFF through its extensions.
    const QString word = Word.toLower();
    for (const TSheetFormat &format : SheetFormats())
        if (format.TypeName == word || format.Extensions.contains(word))
            return &format;
    return nullptr;
}

QString SheetFormatTypeNames(const QString &Separator)
{
    QStringList names;
    for (const TSheetFormat &format : SheetFormats())
        names << format.TypeName;
    // A non-empty separator joins plainly; with none, the last name is joined by "or": "pdf, tiff,
    // png or jpeg". Fewer than two names have no last pair and also join plainly.
    if (!Separator.isEmpty() || names.size() < 2)
        return names.join(Separator);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString SheetFormatsFilter(const std::function<QString(const char *Key)> &Text)
{
    QStringList parts;
    for (const TSheetFormat &format : SheetFormats()) {
        QStringList patterns;
        for (const QString &extension : format.Extensions)
            patterns << QStringLiteral("*.") + extension;
        // Text and patterns are separate entries of the "|"-joined list, so each format adds two
        // parts; TIFF's patterns are "*.tiff;*.tif".
        parts << Text(format.FilterTextKey) << patterns.join(QLatin1Char(';'));
    }
    return parts.join(QLatin1Char('|'));
}

QString SheetFileName(const QString &FileName, int Index)
{
    // The first sheet, and any index below it, keeps the chosen name unchanged.
    if (Index <= 1)
        return FileName;
    const QFileInfo info(FileName);
    QString name = info.fileName();
    QString extension;
    // Only the name part is searched, so a dot in a folder name is never taken for an extension; a
    // name without a dot just gets the suffix, "layout" with index 3 becoming "layout_3".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        extension = name.mid(dot);
        name.truncate(dot);
    }
    name += QLatin1Char('_') + QString::number(Index) + extension;
    // Keep the folder exactly as given (a bare name stays bare).
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    // Example: "out/a.b.png" with index 2 splits into "a.b" and ".png", becomes "a.b_2.png", and
    // gets "out/" back: "out/a.b_2.png".
    return slash >= 0 ? FileName.left(slash + 1) + name : name;
}

QStringList JobOutputFiles(TSheetFileType Type, const QString &FileName, int Sheets)
{
    const TSheetFormat *format = FindSheetFormat(Type);
    // An unknown type falls back to the single named file, as PDF and TIFF do; for per-sheet
    // formats a Sheets of 0 or less gives an empty list.
    if (!format || !format->OneFilePerSheet)
        return {FileName};
    QStringList files;
    for (int index = 1; index <= Sheets; ++index)
        files << SheetFileName(FileName, index);
    return files;
}

QStringList ExistingJobOutputFiles(TSheetFileType Type, const QString &FileName, int Sheets)
{
    QStringList existing;
    for (const QString &file : JobOutputFiles(Type, FileName, Sheets)) {
        const QFileInfo info(file);
        // exists() follows links and reports false for a dangling one, so isSymLink is checked
        // too: the save would still replace the link.
        if (info.exists() || info.isSymLink())
            existing << file;
    }
    return existing;
}

TSize SheetPageSizeInPoints(int WidthPx, int HeightPx, int Dpi)
{
    // A zero or negative resolution gives the default TSize rather than dividing by it. Example:
    // 2480 px at 300 dpi is 2480 / 300 × 72 = 595.2, rounded to 595.
    if (Dpi <= 0)
        return {};
    return {RoundHalfEven(double(WidthPx) / Dpi * 72.0), RoundHalfEven(double(HeightPx) / Dpi * 72.0)};
}

std::unique_ptr<TOutputFile> TSheetFileWriter::OpenOutputFile()
{
    auto file = std::make_unique<TOutputFile>(FFileName);
    if (!file->Open()) {
        Fail(file->Error());
        return nullptr;
    }
    return file;
}

bool TSheetFileWriter::PlaceOutputFile(std::unique_ptr<TOutputFile> &File)
{
    // The error is read before reset, since reset destroys the object that holds it; only a
    // committed file is added to FWritten.
    const bool placed = File->Commit();
    const TJobError error = File->Error();
    File.reset();
    if (!placed)
        return Fail(error);
    FWritten << FFileName;
    return true;
}

bool SheetFileTypeFromName(const QString &FileName, TSheetFileType *Type)
{
    // suffix() is the text after the last dot, so "scan.final.TIF" gives "tif" and selects TIFF.
    const QString suffix = QFileInfo(FileName).suffix().toLower();
    for (const TSheetFormat &format : SheetFormats()) {
        if (!format.Extensions.contains(suffix))
            continue;
        // Type may be null when the caller only asks whether the extension is known.
        if (Type)
            *Type = format.Id;
        return true;
    }
    return false;
}

std::unique_ptr<TSheetFileWriter> CreateSheetFileWriter(TSheetFileType Type, const QString &FileName, int Quality)
{
    const TSheetFormat *format = FindSheetFormat(Type);
    if (!format)
        return nullptr;
    // Quality reaches only the JPEG factory; the writer takes ownership of the encoder.
    std::unique_ptr<TSheetEncoder> encoder = format->CreateEncoder(Quality);
    if (format->OneFilePerSheet)
        return std::make_unique<TFilePerSheetWriter>(FileName, std::move(encoder));
    return std::make_unique<TOneFileSheetWriter>(FileName, std::move(encoder));
}

QString NativePath(const QString &FileName)
{
    return QDir::toNativeSeparators(FileName);
}

bool TSheetFileWriter::BeginJob(const TSheetJobInfo &Info)
{
    // The job state is reset before any check, so a writer used again starts with no pages and no
    // written files even when the checks below fail.
    FInfo = Info;
    FPages = 0;
    FWritten.clear();
    if (!CheckTarget(FFileName))
        return false;
    // The target is checked first, so a bad target is reported before a bad resolution; the
    // rejected value goes into the error's Number for the message.
    if (Info.Dpi <= 0) {
        TJobError error = TJobError::Of(TJobErrorKind::InvalidResolution);
        error.Number = Info.Dpi;
        return Fail(error);
    }
    return true;
}

bool TSheetFileWriter::CheckTarget(const QString &FileName)
{
    TJobError error;
    if (!TOutputFile::CheckTarget(FileName, &error))
        return Fail(error);
    return true;
}

bool TSheetFileWriter::FailEncoding(const TEncoderFailure &Failure, const QString &File)
{
    // A refusal already carries its own job error and is passed on as it is; any other failure
    // becomes a write failure of File with the reason attached.
    if (Failure.Kind == TEncoderFailure::Refused)
        return Fail(Failure.Reason);
    return Fail(TJobError::Of(TJobErrorKind::CannotWrite, File).Because(Failure.Reason));
}

// Always returns false so callers can end with return Fail(...).
bool TSheetFileWriter::Fail(const TJobError &Error)
{
    FError = Error;
    FFailed = true;
    return false;
}
