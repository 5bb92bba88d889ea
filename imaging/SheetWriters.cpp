#include "imaging/SheetWriters.h"

#include "imaging/ImageFilesSheetWriter.h"
#include "imaging/OutputFile.h"
#include "imaging/PdfSheetWriter.h"
#include "imaging/TiffSheetWriter.h"

#include <QDir>
#include <QFileInfo>

QString SheetFileName(const QString &FileName, int Index)
{
    if (Index <= 1)
        return FileName;
    const QFileInfo info(FileName);
    QString name = info.fileName();
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        extension = name.mid(dot);
        name.truncate(dot);
    }
    name += QLatin1Char('_') + QString::number(Index) + extension;
    // Keep the folder exactly as given (a bare name stays bare).
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? FileName.left(slash + 1) + name : name;
}

QStringList JobOutputFiles(TSheetFileType Type, const QString &FileName, int Sheets)
{
    if (Type != TSheetFileType::Png && Type != TSheetFileType::Jpeg)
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
        if (info.exists() || info.isSymLink())
            existing << file;
    }
    return existing;
}

TSize SheetPageSizeInPoints(int WidthPx, int HeightPx, int Dpi)
{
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
    const bool placed = File->Commit();
    const QString error = File->Error();
    File.reset();
    if (!placed)
        return Fail(error);
    FWritten << FFileName;
    return true;
}

bool SheetFileTypeFromName(const QString &FileName, TSheetFileType *Type)
{
    const QString suffix = QFileInfo(FileName).suffix().toLower();
    TSheetFileType type;
    if (suffix == QLatin1String("pdf"))
        type = TSheetFileType::Pdf;
    else if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        type = TSheetFileType::Tiff;
    else if (suffix == QLatin1String("png"))
        type = TSheetFileType::Png;
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        type = TSheetFileType::Jpeg;
    else
        return false;
    if (Type)
        *Type = type;
    return true;
}

std::unique_ptr<TSheetFileWriter> CreateSheetFileWriter(TSheetFileType Type, const QString &FileName, int Quality)
{
    switch (Type) {
    case TSheetFileType::Pdf:
        return std::make_unique<TPdfSheetWriter>(FileName);
    case TSheetFileType::Tiff:
        return std::make_unique<TTiffSheetWriter>(FileName);
    case TSheetFileType::Png:
    case TSheetFileType::Jpeg:
        return std::make_unique<TImageFilesSheetWriter>(FileName, Type, Quality);
    }
    return nullptr;
}

QString NativePath(const QString &FileName)
{
    return QDir::toNativeSeparators(FileName);
}

bool TSheetFileWriter::BeginJob(const TSheetJobInfo &Info)
{
    FInfo = Info;
    FPages = 0;
    FWritten.clear();
    if (!CheckTarget(FFileName))
        return false;
    if (Info.Dpi <= 0)
        return Fail(QStringLiteral("Invalid resolution %1").arg(Info.Dpi));
    return true;
}

bool TSheetFileWriter::CheckTarget(const QString &FileName)
{
    QString error;
    if (!TOutputFile::CheckTarget(FileName, &error))
        return Fail(error);
    return true;
}

bool TSheetFileWriter::Fail(const QString &Message)
{
    FError = Message;
    FFailed = true;
    return false;
}
