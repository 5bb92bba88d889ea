#include "support/OrvoAppDataUtils.h"

#include "platform/ProductIdentity.h"
#include "platform/UserFolders.h"
#include "support/OrvoFilesUtils.h"
#include "platform/TextCodec.h"
#include "support/Logs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

TAppDataManager::TAppDataManager(const QString &ProductName) : AppName(ProductName)
{
    if (ProductName.trimmed().isEmpty())
        AppName = QStringLiteral("Unkown");
    UpdateAppDirectory();
}

TAppDataManager::~TAppDataManager()
{
    WriteDeletingFiles();
}

namespace {

// How the list file is written: its byte-order mark, encoding and line ends, so that lines added
// later are written the way the file already is.
struct TListFormat
{
    QByteArray Mark;                                     // the byte-order mark, if any
    QByteArray Encoding = QByteArrayLiteral("UTF-8");    // a converter name
    QString LineEnd = QStringLiteral("\r\n");
};

TListFormat ListFormatOf(const QByteArray &Bytes)
{
    TListFormat format;
    if (Bytes.startsWith("\xEF\xBB\xBF")) {
        format.Mark = Bytes.left(3);
    } else if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        format.Mark = Bytes.left(2);
        format.Encoding = Bytes.startsWith("\xFF") ? "UTF-16LE" : "UTF-16BE";
    } else {
        QStringDecoder utf8(QStringConverter::Utf8);
        (void)utf8(Bytes);
        if (utf8.hasError())
            format.Encoding = LegacyCodePageName();
    }
    const QString text = DecodeTextFile(Bytes);
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        format.LineEnd = QStringLiteral("\n");
    return format;
}

// The text in the file's encoding; false when it cannot be written in that encoding as it is (a
// legacy code page would put '?' in its place).
bool EncodeText(const QString &Text, const TListFormat &Format, QByteArray *Encoded)
{
    QStringEncoder encoder(Format.Encoding.constData());
    if (!encoder.isValid())
        return false;
    *Encoded = encoder(Text);
    QStringDecoder decoder(Format.Encoding.constData(), QStringConverter::Flag::ConvertInitialBom);
    return !encoder.hasError() && decoder(*Encoded) == Text;
}

// The list's lines as a file holds them: LF or CR LF after each, optional after the last.
QStringList ListLines(const QByteArray &Bytes)
{
    QStringList lines = DecodeTextFile(Bytes).split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The lines in the file's encoding, each with its line end. A line that ends in CR keeps that CR
// only before CR LF: before a lone LF the reader takes it for part of the line end.
bool EncodeLines(const QStringList &Lines, const TListFormat &Format, QByteArray *Encoded)
{
    const bool endsInCr = std::any_of(Lines.begin(), Lines.end(), [](const QString &line) { return line.endsWith(QLatin1Char('\r')); });
    const QString lineEnd = endsInCr ? QStringLiteral("\r\n") : Format.LineEnd;
    QString text;
    for (const QString &line : Lines)
        text += line + lineEnd;
    return EncodeText(text, Format, Encoded);
}

} // namespace

void TAppDataManager::WriteDeletingFiles()
{
    // Nothing in the list changed: the file stays exactly as it is, or absent.
    if (AppDirectory.isEmpty() || DeletingFiles == FReadLines)
        return;
    if (!QFileInfo(AppDirectory).isDir())
        return;
    const QString listName = DeletingFilesFileName();
    if (FDeletingFilesUnread) {
        // Writing now would replace lines we never saw with the few we know.
        WriteLog(QStringLiteral("TAppDataManager - DelList.txt was not readable and is left as it is"));
        return;
    }
    // Only ever a plain file of our own: never through a link, never into a device or a folder.
    const QFileInfo target(listName);
    if (target.isSymLink() || (target.exists() && !target.isFile())) {
        WriteLog(QStringLiteral("TAppDataManager - DelList.txt is not a plain file and is left as it is"));
        return;
    }
    // Lines only added at the end keep every byte of the file; anything else rewrites it in the
    // file's own encoding, or in UTF-8 when a name does not fit that.
    TListFormat format = ListFormatOf(FReadBytes);
    const bool appended = DeletingFiles.mid(0, FReadLines.size()) == FReadLines;
    const QString text = DecodeTextFile(FReadBytes);
    QByteArray bytes, encoded;
    bool written = false;
    if (appended && EncodeLines(DeletingFiles.mid(FReadLines.size()), format, &encoded)) {
        bytes = FReadBytes;
        // The file's last line had no end: it gets one (a line that ends in CR only needs the LF).
        QByteArray lastEnd;
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))
            && EncodeText(text.endsWith(QLatin1Char('\r')) ? QStringLiteral("\n") : format.LineEnd, format, &lastEnd))
            bytes += lastEnd;
        bytes += encoded;
        // Appended to bytes that are not exactly their text (half a UTF-16 character at the end,
        // a last line of a lone CR), the new lines would read back otherwise: then it is rewritten.
        written = ListLines(bytes) == DeletingFiles;
    }
    if (!written) {
        if (!EncodeLines(DeletingFiles, format, &encoded)) {
            format = TListFormat{QByteArray(), QByteArrayLiteral("UTF-8"), format.LineEnd};
            EncodeLines(DeletingFiles, format, &encoded);
        }
        // A first name that begins with U+FEFF would be read as the file's byte-order mark: the
        // file gets a mark of its own before it (only UTF-8 can be without one and hold it).
        if (format.Mark.isEmpty() && !DeletingFiles.isEmpty() && DeletingFiles.first().startsWith(QChar(0xFEFF)))
            format.Mark = QByteArrayLiteral("\xEF\xBB\xBF");
        bytes = format.Mark + encoded;
    }
    // Through a temporary file, so a failed write never leaves half a list.
    QSaveFile file(listName);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return;
    WriteLog(QStringLiteral("TAppDataManager - cannot write DelList.txt: ") + file.errorString());
}

void TAppDataManager::UpdateAppDirectory()
{
    const QString base = AppDataBaseFolder();
    AppDirectory.clear();
    DeletingFiles.clear();
    FReadLines.clear();
    FReadBytes.clear();
    FDeletingFilesUnread = false;
    if (base.isEmpty())
        return; // no per-user data folder: nothing below can be made
    AppDirectory = base + (base.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"));
    AppDirectory += QStringLiteral("Orvo Software/") + ProductFolderName(AppName) + QLatin1Char('/');
    if (!ForcePath(AppDirectory))
        return;
    QFile list(DeletingFilesFileName());
    if (!list.exists())
        return;
    const QByteArray bytes = list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    if (list.error() != QFileDevice::NoError) {
        FDeletingFilesUnread = true;
        WriteLog(QStringLiteral("TAppDataManager - cannot read DelList.txt: ") + list.errorString());
        return;
    }
    const QStringList lines = ListLines(bytes);
    DeletingFiles = lines;
    FReadLines = lines;
    FReadBytes = bytes;
}

bool TAppDataManager::ForcePath(const QString &Path)
{
    // Relative paths are refused: they would land wherever the process happens to run.
    if (Path.isEmpty() || !Path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList pieces = Path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current; // the root
    for (const QString &piece : pieces) {
        current += QLatin1Char('/') + piece;
        if (!QFileInfo(current).isDir() && !QDir().mkdir(current))
            return false;
    }
    return true;
}

QString TAppDataManager::AddPath(const QString &AppPathName)
{
    if (!AppDirectory.isEmpty() && ForcePath(AppDirectory + AppPathName))
        return AppDirectory + AppPathName;
    return AppDirectory;
}

QString TAppDataManager::AddFile(const QString &Path, const QString &Name, bool CheckInDeletingFiles)
{
    QString result;
    if (!AppDirectory.isEmpty() && ForcePath(AppDirectory + Path))
        result = AppDirectory + Path + Name;
    if (CheckInDeletingFiles && !result.isEmpty() && DeletingFiles.contains(result, Qt::CaseInsensitive))
        result.clear();
    return result;
}

void TAppDataManager::AddPath(const QString &AppPath, const QString &Path, bool CheckInDeletingFiles,
                              const std::function<void()> &Progress)
{
    if (AppDirectory.isEmpty() || !ForcePath(AppDirectory + AppPath))
        return;
    QStringList folders, files;
    ListDirectory(Path, &folders, &files, -1);
    for (const QString &name : files) {
        if (Progress)
            Progress();
        const QString target = AddFile(AppPath, name, CheckInDeletingFiles);
        if (!target.isEmpty() && !QFileInfo::exists(target))
            QFile::copy(Path + name, target);
    }
    for (const QString &name : folders)
        AddPath(AppPath + name + QLatin1Char('/'), Path + name + QLatin1Char('/'), CheckInDeletingFiles, Progress);
    if (Progress)
        Progress();
}

int TAppDataManager::GetCountElements(const QString &AppPath, const QString &Path, bool CheckInDeletingFiles)
{
    int count = 1;
    if (AppDirectory.isEmpty() || !ForcePath(AppDirectory + AppPath))
        return 1;
    QStringList folders, files;
    ListDirectory(Path, &folders, &files, -1);
    for (const QString &name : files)
        if (!AddFile(AppPath, name, CheckInDeletingFiles).isEmpty())
            ++count;
    for (const QString &name : folders)
        count += GetCountElements(AppPath + name + QLatin1Char('/'), Path + name + QLatin1Char('/'),
                                  CheckInDeletingFiles);
    return count;
}

void TAppDataManager::AddToDeletingFiles(const QString &FileName)
{
    if (!DeletingFiles.contains(FileName, Qt::CaseInsensitive))
        DeletingFiles.append(FileName);
}

bool TAppDataManager::DeleteAppFile(const QString &FileName)
{
    const QFileInfo info(FileName);
    if (!info.exists() || info.isDir())
        return false;
    const bool result = QFile::remove(FileName);
    AddToDeletingFiles(FileName);
    return result;
}

namespace {

// The counterpart of clearing read-only, hidden and system: the owner may write again.
void MakeWritable(const QString &path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadOwner);
}

} // namespace

bool TAppDataManager::DeleteAppPath(const QString &Path, bool DeleteAll, bool StopIsFailed, bool DeleteRoot)
{
    bool result = true;
    const QFileInfo rootInfo(Path);
    if (!rootInfo.isDir() || rootInfo.isSymLink())
        return true;
    const QString folder = Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = folder + name;
        const QFileInfo info(path);
        // A link to a folder is removed as a link: never walk into folders outside the tree.
        if (info.isDir() && !info.isSymLink()) {
            if (DeleteAll)
                MakeWritable(path);
            result = DeleteAppPath(path, DeleteAll, StopIsFailed, true);
            if (!result && StopIsFailed)
                return false;
        } else if (DeleteAll) {
            result = QFile::remove(path);
            AddToDeletingFiles(path);
            if (!result && StopIsFailed)
                return false;
        }
    }
    if (result && DeleteRoot && !QDir().rmdir(folder))
        result = false;
    return result;
}
