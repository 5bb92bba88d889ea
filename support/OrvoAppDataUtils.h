#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The per-user data folder of one product of the maker: <data folder>/Orvo Software/<AppName>/.
// It keeps a deletion list ("DelList.txt" in that folder) of files deleted through it, so that
// a later copy of default files does not bring them back.
class TAppDataManager
{
public:
    // A blank product name gives the folder "Unkown": folders already stored depend on that spelling.
    explicit TAppDataManager(const QString &ProductName);
    // Writes the deletion list back when it changed (WriteDeletingFiles).
    virtual ~TAppDataManager();
    TAppDataManager(const TAppDataManager &) = delete;
    TAppDataManager &operator=(const TAppDataManager &) = delete;

    QString AppName;
    QString AppDirectory; // ends with "/"; empty when there is no per-user data folder at all
    QStringList DeletingFiles;

    // Computes and creates AppDirectory and loads the deletion list. A list that is there but
    // cannot be read reads as empty and is never written back, so its lines are not lost.
    void UpdateAppDirectory();

    // Makes AppDirectory + AppPathName exist and returns it; AppDirectory when it cannot be made.
    QString AddPath(const QString &AppPathName);
    // The target path for Name in the sub-folder Path of the data folder; empty when the folder
    // cannot be made, or with CheckInDeletingFiles when the target is on the deletion list.
    QString AddFile(const QString &Path, const QString &Name, bool CheckInDeletingFiles);
    // Copies the tree under the source folder Path into the sub-folder AppPath, never
    // overwriting; Progress (may be empty) is called once per listed file and once per folder.
    void AddPath(const QString &AppPath, const QString &Path, bool CheckInDeletingFiles,
                 const std::function<void()> &Progress);
    // The number of progress steps the copy above takes, for a progress bar's maximum.
    int GetCountElements(const QString &AppPath, const QString &Path, bool CheckInDeletingFiles);

    // Deletes one file and records it in the deletion list (also when the deletion fails).
    bool DeleteAppFile(const QString &FileName);
    // Deletes a folder tree (files only with DeleteAll), recording deleted files.
    bool DeleteAppPath(const QString &Path, bool DeleteAll, bool StopIsFailed, bool DeleteRoot);

    // Makes every missing folder of an absolute path exist, one level at a time.
    static bool ForcePath(const QString &Path);

    QString DeletingFilesFileName() const { return AppDirectory + QStringLiteral("DelList.txt"); }

private:
    void AddToDeletingFiles(const QString &FileName);
    // Writes the list, atomically, only when it differs from what was read, only when what was
    // there could be read, and only into a plain file (never through a link). Lines added at the
    // end are appended to the file's own bytes, in its encoding and with its line ends.
    void WriteDeletingFiles();

    bool FDeletingFilesUnread = false; // the list file exists but could not be read
    QStringList FReadLines;            // the list as read at start
    QByteArray FReadBytes;             // the file's bytes as read at start
};
