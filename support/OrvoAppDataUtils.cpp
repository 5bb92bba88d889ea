#include "support/OrvoAppDataUtils.h"

#include "platform/UserFolders.h"
#include "support/OrvoFilesUtils.h"
#include "platform/TextCodec.h"
#include "support/Logs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

TAppDataManager::TAppDataManager(const QString &ProductName) : AppName(ProductName)
{
    if (ProductName.trimmed().isEmpty())
        AppName = QStringLiteral("Unkown");
    UpdateAppDirectory();
}

TAppDataManager::~TAppDataManager()
{
    if (AppDirectory.isEmpty() || !QFileInfo(AppDirectory).isDir())
        return;
    if (FDeletingFilesUnread) {
        // Writing now would replace lines we never saw with the few we know.
        WriteLog(QStringLiteral("TAppDataManager - DelList.txt was not readable and is left as it is"));
        return;
    }
    QString text;
    for (const QString &line : DeletingFiles)
        text += line + QStringLiteral("\r\n");
    // Through a temporary file, so a failed write never leaves half a list.
    QSaveFile file(DeletingFilesFileName());
    const QByteArray bytes = text.toUtf8();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

void TAppDataManager::UpdateAppDirectory()
{
    const QString base = AppDataBaseFolder();
    AppDirectory.clear();
    DeletingFiles.clear();
    FDeletingFilesUnread = false;
    if (base.isEmpty())
        return; // no per-user data folder: nothing below can be made
    AppDirectory = base + (base.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"));
    AppDirectory += QStringLiteral("Orvo Software/") + AppName + QLatin1Char('/');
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
    QStringList lines = DecodeTextFile(bytes).split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    DeletingFiles = lines;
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
