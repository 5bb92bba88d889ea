#include "platform/SettingsStore.h"

#include "platform/SettingsFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>

#include <future>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace {

enum class TLoad { Missing, Parsed, Unparseable, Unreadable };

// The store file as it is on disk: any write to it, ours or a host's, gives another stamp (a
// write through a temporary file makes a new file; one in place changes the times).
struct TFileStamp
{
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    timespec Modified{}, Changed{};

    bool operator==(const TFileStamp &o) const
    {
        return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec
               && Modified.tv_nsec == o.Modified.tv_nsec && Changed.tv_sec == o.Changed.tv_sec
               && Changed.tv_nsec == o.Changed.tv_nsec;
    }
};

bool StampOf(const QString &fileName, TFileStamp *Stamp)
{
    struct stat info;
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *Stamp = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    return true;
}

// The store as this process last read or wrote it, with the stamp of the file it matches. Every
// opened key reads the file and a start opens several; while the file is unchanged they share
// this copy instead of parsing it again.
struct TStoreCache
{
    QMutex Lock;
    QString FileName;
    TFileStamp Stamp;
    TStore Store;
    bool Valid = false;
};

TStoreCache &Cache()
{
    static TStoreCache cache;
    return cache;
}

void RememberStore(const QString &fileName, const TFileStamp &stamp, const TStore &store)
{
    // File times move in steps of the kernel's clock tick, so a write in place within the same
    // tick, of the same size, would leave the stamp as it was. Only a file that has not changed
    // for a while is remembered: any later write to it gives it a later time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (stamp.Modified.tv_sec + 2 > now)
        return;
    TStoreCache &cache = Cache();
    const QMutexLocker locker(&cache.Lock);
    cache.FileName = fileName;
    cache.Stamp = stamp;
    cache.Store = store;
    cache.Valid = true;
}

// The read ahead that a start begins (TRegistry::ReadAhead). The first read waits for it and
// finds the store in the cache instead of parsing the file a second time.
struct TReadAhead
{
    std::mutex Lock;
    std::shared_future<void> Done;
};

TReadAhead &ReadAheadState()
{
    static TReadAhead state;
    return state;
}

void WaitForReadAhead()
{
    std::shared_future<void> done;
    {
        TReadAhead &state = ReadAheadState();
        const std::lock_guard<std::mutex> locker(state.Lock);
        done = state.Done;
    }
    if (done.valid())
        done.wait();
}

TLoad ReadStore(const QString &fileName, TStore &store, QString &error)
{
    QFile file(fileName);
    if (!file.exists())
        return TLoad::Missing;
    TFileStamp before;
    const bool stamped = StampOf(fileName, &before);
    if (stamped) {
        TStoreCache &cache = Cache();
        const QMutexLocker locker(&cache.Lock);
        if (cache.Valid && cache.FileName == fileName && cache.Stamp == before) {
            store = cache.Store;
            return TLoad::Parsed;
        }
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return TLoad::Unreadable;
    }
    if (!ParseStoreFile(file.readAll(), store, error))
        return TLoad::Unparseable;
    // Kept only when the file did not change while it was read.
    TFileStamp after;
    if (stamped && StampOf(fileName, &after) && after == before)
        RememberStore(fileName, after, store);
    return TLoad::Parsed;
}

TLoad LoadStore(const QString &fileName, TStore &store, QString &error)
{
    WaitForReadAhead();
    return ReadStore(fileName, store, error);
}

// Runs change() on the file's contents under the store lock and writes the result atomically.
// A file we cannot parse is first moved aside under a new name, never overwritten. The lock is
// waited for at most LockWaitMs; *Locked tells when that was the reason of a failure.
template <typename Change>
bool ModifyStore(Change change, int LockWaitMs, QString &error, bool *Locked = nullptr)
{
    const QString fileName = TRegistry::StoreFileName();
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        error = QStringLiteral("cannot create the folder of %1").arg(fileName);
        return false;
    }
    QLockFile lock(fileName + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs)) {
        error = QStringLiteral("the settings file %1 is locked by another process").arg(fileName);
        if (Locked)
            *Locked = lock.error() == QLockFile::LockFailedError;
        return false;
    }
    TStore store;
    QString parseError;
    switch (LoadStore(fileName, store, parseError)) {
    case TLoad::Missing:
    case TLoad::Parsed:
        break;
    case TLoad::Unreadable:
        error = QStringLiteral("cannot read %1: %2").arg(fileName, parseError);
        return false;
    case TLoad::Unparseable: {
        const QString base = fileName + QStringLiteral(".unreadable-")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = base;
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = base + QStringLiteral("-%1").arg(n);
        if (!QFile::rename(fileName, aside)) {
            error = QStringLiteral("cannot move the unreadable settings file %1 aside").arg(fileName);
            return false;
        }
        store = TStore();
        break;
    }
    }
    change(store);
    QSaveFile file(fileName);
    const QByteArray bytes = FormatStoreFile(store);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

} // namespace

struct TRegistry::TKeyData
{
    TStoreKey Key;
    bool Batching = false;
    struct TWrite
    {
        TStoreValue Value;
        bool Remove = false;
    };
    QList<TWrite> Pending; // the writes of an update, in order
};

namespace {

void ApplyChange(TStoreKey &Key, const TStoreValue &Value, bool Remove)
{
    if (Remove)
        Key.Remove(Value.Name);
    else
        Key.Set(Value);
}

} // namespace

TRegistry::TRegistry() = default;
TRegistry::~TRegistry() = default;

QString TRegistry::StoreFileName()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Orvo Software/HKEY_CURRENT_USER.reg");
}

void TRegistry::ReadAhead()
{
    const QString fileName = StoreFileName();
    TReadAhead &state = ReadAheadState();
    const std::lock_guard<std::mutex> locker(state.Lock);
    if (state.Done.valid())
        return;
    state.Done = std::async(std::launch::async, [fileName] {
                     TStore store;
                     QString error;
                     ReadStore(fileName, store, error);
                 }).share();
}

void TRegistry::SetRootKey(TRootKey Root)
{
    CloseKey();
    FRoot = Root;
}

QString TRegistry::ResolvePath(const QString &Key) const
{
    static const char *const names[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
    QString path = (Key.startsWith(QLatin1Char('\\')) || FCurrentPath.isEmpty())
                       ? QLatin1String(names[FRoot])
                       : FCurrentPath;
    for (const QString &piece : Key.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (!ValidKeyPiece(piece))
            return QString();
        path += QLatin1Char('\\') + piece;
    }
    return path;
}

bool TRegistry::KeyExists(const QString &Key)
{
    const QString path = ResolvePath(Key);
    TStore store;
    QString error;
    return !path.isEmpty() && LoadStore(StoreFileName(), store, error) == TLoad::Parsed && store.Exists(path);
}

bool TRegistry::OpenKey(const QString &Key, bool CanCreate)
{
    FLastError.clear();
    const QString path = ResolvePath(Key);
    if (path.isEmpty()) {
        FLastError = QStringLiteral("invalid key name: %1").arg(Key);
        return false;
    }
    if (FRoot != HKEY_CURRENT_USER) {
        FLastError = QStringLiteral("only the current user's settings are kept");
        return false;
    }
    TStore store;
    QString error;
    const TLoad load = LoadStore(StoreFileName(), store, error);
    if (load != TLoad::Parsed || !store.Exists(path)) {
        if (!CanCreate) {
            FLastError = load == TLoad::Parsed || load == TLoad::Missing ? QStringLiteral("no such key: %1").arg(path)
                                                                         : error;
            return false;
        }
        // Made on disk now when the file can be written at once; while another process holds
        // the store's lock the key is open in memory only, and the first write makes it.
        bool locked = false;
        QString why;
        const bool made = ModifyStore(
            [&](TStore &s) {
                s.Create(path);
                store = s;
            },
            CreateLockWaitMs, why, &locked);
        if (!made && !locked) {
            FLastError = why;
            return false;
        }
        if (!made)
            FLastError = QStringLiteral("the key %1 is not stored yet: %2").arg(path, why);
    }
    CloseKey();
    FCurrentPath = path;
    FCurrentKey = std::make_unique<TKeyData>();
    if (TStoreKey *key = store.Find(path))
        FCurrentKey->Key = *key;
    FCurrentKey->Key.Path = path;
    FCurrentKey->Key.Normalise(); // GetValueNames lists each name once
    return true;
}

void TRegistry::CloseKey()
{
    FCurrentPath.clear();
    FCurrentKey.reset();
}

bool TRegistry::ValueExists(const QString &Name) const
{
    return FCurrentKey && FCurrentKey->Key.Find(Name);
}

QStringList TRegistry::GetValueNames() const
{
    QStringList names;
    if (FCurrentKey)
        for (const TStoreValue &v : FCurrentKey->Key.Values)
            names << v.Name;
    return names;
}

bool TRegistry::ReadInteger(const QString &Name, qint32 &Value) const
{
    const TStoreValue *v = FCurrentKey ? FCurrentKey->Key.Find(Name) : nullptr;
    if (!v || v->Type != TStoreValue::vtDword)
        return false;
    Value = v->Integer;
    return true;
}

bool TRegistry::ReadString(const QString &Name, QString &Value) const
{
    const TStoreValue *v = FCurrentKey ? FCurrentKey->Key.Find(Name) : nullptr;
    if (!v || v->Type != TStoreValue::vtString)
        return false;
    Value = v->Text;
    return true;
}

bool TRegistry::Change(const QString &Name, bool Remove, int Type, qint32 Integer, const QString &Text)
{
    FLastError.clear();
    if (!FCurrentKey) {
        FLastError = QStringLiteral("no key is open");
        return false;
    }
    FCurrentKey->Pending.append({TStoreValue{Name, TStoreValue::TType(Type), Integer, Text}, Remove});
    if (FCurrentKey->Batching) {
        ApplyChange(FCurrentKey->Key, FCurrentKey->Pending.last().Value, Remove);
        return true;
    }
    return StorePending();
}

bool TRegistry::StorePending()
{
    const QList<TKeyData::TWrite> writes = std::exchange(FCurrentKey->Pending, {});
    TStoreKey updated;
    const bool ok = ModifyStore(
        [&](TStore &store) {
            TStoreKey *key = store.Create(FCurrentPath);
            for (const TKeyData::TWrite &w : writes)
                ApplyChange(*key, w.Value, w.Remove);
            updated = *key;
        },
        WriteLockWaitMs, FLastError);
    if (ok)
        FCurrentKey->Key = updated;
    return ok;
}

void TRegistry::BeginUpdate()
{
    if (FCurrentKey)
        FCurrentKey->Batching = true;
}

bool TRegistry::EndUpdate()
{
    FLastError.clear();
    if (!FCurrentKey || !FCurrentKey->Batching) {
        FLastError = QStringLiteral("no update was begun");
        return false;
    }
    FCurrentKey->Batching = false;
    return FCurrentKey->Pending.isEmpty() || StorePending();
}

bool TRegistry::WriteInteger(const QString &Name, qint32 Value)
{
    return Change(Name, false, TStoreValue::vtDword, Value, QString());
}

bool TRegistry::WriteString(const QString &Name, const QString &Value)
{
    return Change(Name, false, TStoreValue::vtString, 0, Value);
}

bool TRegistry::DeleteValue(const QString &Name)
{
    return Change(Name, true, 0, 0, QString());
}
