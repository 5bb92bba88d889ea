#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// The per-user settings store: our stand-in for the Windows registry. It keeps keys and typed
// values (32-bit integers and strings; anything else a host wrote is kept as it is) in one
// human-readable file in the Windows .reg export syntax:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Orvo Software\Bramblo3D]
//   "PrintDlg_Dpi"=dword:00000001
//   "PrintDlg_Format"="A4"
//
// The file is StoreFileName(). Every write re-reads the file under a lock, changes its values and
// replaces the file through a temporary one, so two processes writing at once keep each other's
// values and a crash never leaves half a file. Key and value names compare without regard to case.
// Reading never waits for the lock; a write waits for it at most WriteLockWaitMs.
class TRegistry
{
public:
    enum TRootKey { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS };

    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    // $XDG_CONFIG_HOME (default ~/.config) + "/Orvo Software/HKEY_CURRENT_USER.reg".
    static QString StoreFileName();
    // Starts reading the file on a thread of its own, so that a start parses a large file while
    // it sets up its windows; the first read waits for it and shares what it read. A second call
    // does nothing.
    static void ReadAhead();

    void SetRootKey(TRootKey Root);
    TRootKey RootKey() const { return FRoot; }

    // Opens a key: a path starting with "\" is taken from the root, any other from the key that
    // is open (or from the root when none is). With CanCreate a missing key (and its missing
    // parents) is created on disk. False when the key is missing and may not be created, or when
    // it cannot be written. While another process holds the store's lock, a missing key is
    // opened empty without waiting and made by the first write (LastError() then says so).
    bool OpenKey(const QString &Key, bool CanCreate);
    bool KeyExists(const QString &Key);
    void CloseKey();
    bool HasCurrentKey() const { return !FCurrentPath.isEmpty(); }
    // The open key's full path, e.g. "HKEY_CURRENT_USER\Software\Orvo Software\Bramblo3D".
    QString CurrentPath() const { return FCurrentPath; }

    // Reads look at the key as it was when it was opened (plus this object's own writes).
    bool ValueExists(const QString &Name) const;
    QStringList GetValueNames() const;
    // A value that is missing or of another type fails: false, and Value is left unchanged.
    bool ReadInteger(const QString &Name, qint32 &Value) const;
    bool ReadString(const QString &Name, QString &Value) const;

    // False when no key is open or the store file cannot be written; the message is in LastError().
    bool WriteInteger(const QString &Name, qint32 Value);
    bool WriteString(const QString &Name, const QString &Value);
    bool DeleteValue(const QString &Name);

    // Writes between BeginUpdate and EndUpdate are seen by this object's reads at once and reach
    // the file together, in one read-modify-write at EndUpdate: a save costs one pass over the
    // file however many values it writes. EndUpdate is false when they could not be stored.
    void BeginUpdate();
    bool EndUpdate();

    // How long a write waits for another process that holds the store's lock.
    static constexpr int WriteLockWaitMs = 2000;
    // How long opening with CanCreate tries to make a missing key on disk before it goes on
    // with the key in memory.
    static constexpr int CreateLockWaitMs = 100;

    QString LastError() const { return FLastError; }

    struct TKeyData; // the open key's values, as read from the file

private:
    QString ResolvePath(const QString &Key) const;
    bool Change(const QString &Name, bool Remove, int Type, qint32 Integer, const QString &Text);
    bool StorePending();

    TRootKey FRoot = HKEY_CURRENT_USER;
    QString FCurrentPath;
    std::unique_ptr<TKeyData> FCurrentKey;
    QString FLastError;
};
