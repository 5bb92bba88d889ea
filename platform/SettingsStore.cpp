#include "platform/SettingsStore.h"

#include "platform/TextCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>

#include <utility>

#include <sys/stat.h>

namespace {

// One value as the file holds it. Types we do not handle (hex:, hex(2):, qword ...) are kept as
// their text after the "=" so a host's values survive our writes unchanged.
struct TStoreValue
{
    enum TType { vtDword, vtString, vtOther };
    QString Name; // empty for the key's default value ("@")
    TType Type = vtString;
    qint32 Integer = 0;
    QString Text; // the string, or the raw data of vtOther
};

// Names compare without regard to case; the index keys are the case-folded names.
QString FoldedName(const QString &Name)
{
    // Nearly every name is ASCII: its letters are folded directly, and only other names take
    // Unicode case folding (which is the same for ASCII, and much slower).
    QString folded = Name;
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const char16_t u = Name[i].unicode();
        if (u >= 0x80)
            return Name.toCaseFolded();
        if (u >= u'A' && u <= u'Z')
            folded[i] = QChar(char16_t(u + 32));
    }
    return folded;
}

struct TStoreKey
{
    QString Path; // full path with the root name, pieces joined by "\"
    QList<TStoreValue> Values;
    QHash<QString, qsizetype> Index; // folded value name -> position in Values

    TStoreValue *Find(const QString &Name)
    {
        const auto it = Index.constFind(FoldedName(Name));
        return it == Index.constEnd() ? nullptr : &Values[*it];
    }
    const TStoreValue *Find(const QString &Name) const { return const_cast<TStoreKey *>(this)->Find(Name); }

    // Replaces the value of that name, or adds it at the end.
    void Set(TStoreValue Value)
    {
        QString folded = FoldedName(Value.Name);
        const auto it = Index.constFind(folded);
        if (it != Index.constEnd()) {
            Values[*it] = std::move(Value);
            return;
        }
        Index.insert(std::move(folded), Values.size());
        Values.append(std::move(Value));
    }

    void Remove(const QString &Name)
    {
        if (!Find(Name))
            return;
        const QString folded = FoldedName(Name);
        Values.removeIf([&](const TStoreValue &v) { return FoldedName(v.Name) == folded; });
        Index.clear();
        for (qsizetype i = 0; i < Values.size(); ++i)
            Index.insert(FoldedName(Values[i].Name), i);
    }
};

// The whole file in memory, keys in file order.
struct TStore
{
    QList<TStoreKey> Keys;
    QHash<QString, qsizetype> Index; // folded key path -> position in Keys

    TStoreKey *Find(const QString &Path)
    {
        const auto it = Index.constFind(FoldedName(Path));
        return it == Index.constEnd() ? nullptr : &Keys[*it];
    }

    // The key of that path, added at the end when it has no section yet.
    TStoreKey *FindOrAdd(const QString &Path)
    {
        if (TStoreKey *key = Find(Path))
            return key;
        Index.insert(FoldedName(Path), Keys.size());
        Keys.append(TStoreKey{Path, {}, {}});
        return &Keys.last();
    }

    // A key exists when it has its own section or any key below it has one.
    bool Exists(const QString &Path) const
    {
        const QString below = Path + QLatin1Char('\\');
        for (const TStoreKey &k : Keys)
            if (k.Path.compare(Path, Qt::CaseInsensitive) == 0 || k.Path.startsWith(below, Qt::CaseInsensitive))
                return true;
        return false;
    }

    // Creates the key and every missing parent below the root, like the registry does.
    TStoreKey *Create(const QString &Path)
    {
        const QStringList pieces = Path.split(QLatin1Char('\\'));
        QString current = pieces.first();
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            current += QLatin1Char('\\') + pieces[i];
            FindOrAdd(current);
        }
        return Find(Path);
    }
};

const QLatin1String kHeader("Windows Registry Editor Version 5.00");
const QLatin1String kHeader4("REGEDIT4");

bool NeedsEscape(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate();
}

// Walks the text in runs: plain(run) for each run of characters that can stand in a text line as
// they are (surrogate pairs stay together in a run), odd(c) for each character that cannot.
template <typename Plain, typename Odd>
void WalkText(QStringView s, Plain plain, Odd odd)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
        } else if (NeedsEscape(c)) {
            plain(s.mid(run, i - run));
            odd(c);
            run = i + 1;
        }
    }
    plain(s.mid(run));
}

bool IsPlainText(QStringView s)
{
    bool plain = true;
    WalkText(s, [](QStringView) {}, [&](QChar) { plain = false; });
    return plain;
}

// Quoted text: regedit's \\ and \" plus \uXXXX for characters that cannot stand in a text line
// (only value names use that; string values with such characters are written as hex(1)).
void AppendQuoted(QString &out, const QString &s)
{
    out += QLatin1Char('"');
    WalkText(
        s,
        [&](QStringView run) {
            qsizetype from = 0;
            for (qsizetype i = 0; i < run.size(); ++i) {
                if (run[i] == QLatin1Char('\\') || run[i] == QLatin1Char('"')) {
                    out += run.mid(from, i - from);
                    out += QLatin1Char('\\');
                    from = i;
                }
            }
            out += run.mid(from);
        },
        [&](QChar c) { out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')); });
    out += QLatin1Char('"');
}

// Reads a quoted text starting at pos (the opening quote); pos ends after the closing quote.
bool ParseQuoted(QStringView line, qsizetype &pos, QString &out)
{
    if (pos >= line.size() || line[pos] != QLatin1Char('"'))
        return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        // Plain characters up to the next quote or backslash in one piece.
        qsizetype end = pos;
        while (end < line.size() && line[end] != QLatin1Char('"') && line[end] != QLatin1Char('\\'))
            ++end;
        out += line.mid(pos, end - pos);
        pos = end;
        if (pos >= line.size())
            return false;
        if (line[pos] == QLatin1Char('"')) {
            ++pos;
            return true;
        }
        if (++pos >= line.size())
            return false;
        if (line[pos] == QLatin1Char('u')) {
            const QStringView hex = line.mid(pos + 1, qMin<qsizetype>(4, line.size() - pos - 1));
            bool ok = false;
            const ushort code = hex.toUShort(&ok, 16);
            if (!ok || hex.size() != 4)
                return false;
            out += QChar(code);
            pos += 4;
        } else {
            out += line[pos];
        }
    }
    return false;
}

// hex(1): the UTF-16LE bytes of a string and its terminating zero, as regedit exports a string.
QString HexStringData(const QString &s)
{
    QStringList bytes;
    for (QChar c : s)
        bytes << QStringLiteral("%1").arg(c.unicode() & 0xFF, 2, 16, QLatin1Char('0'))
              << QStringLiteral("%1").arg(c.unicode() >> 8, 2, 16, QLatin1Char('0'));
    bytes << QStringLiteral("00") << QStringLiteral("00");
    return QStringLiteral("hex(1):") + bytes.join(QLatin1Char(','));
}

bool ParseHexString(QStringView data, QString &out)
{
    QByteArray bytes;
    for (QStringView piece : data.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint b = piece.trimmed().toUInt(&ok, 16);
        if (!ok || b > 0xFF)
            return false;
        bytes.append(char(b));
    }
    if (bytes.size() % 2)
        return false;
    out.clear();
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out += QChar(ushort(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8)));
    while (out.endsWith(QChar(0)))
        out.chop(1);
    return true;
}

bool ParseData(QStringView data, TStoreValue &value)
{
    if (data.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        value.Type = TStoreValue::vtString;
        return ParseQuoted(data, pos, value.Text) && data.mid(pos).trimmed().isEmpty();
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QStringView hex = data.mid(6).trimmed();
        bool ok = false;
        const uint v = hex.toUInt(&ok, 16);
        if (!ok || hex.isEmpty() || hex.size() > 8)
            return false;
        value.Type = TStoreValue::vtDword;
        value.Integer = qint32(v);
        return true;
    }
    if (data.startsWith(QLatin1String("hex(1):"), Qt::CaseInsensitive)) {
        value.Type = TStoreValue::vtString;
        return ParseHexString(data.mid(7), value.Text);
    }
    // Other typed data ("hex:", "hex(2):", "hex(b):" ...) is kept as written.
    const qsizetype colon = data.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive))
        return false;
    value.Type = TStoreValue::vtOther;
    value.Text = data.toString();
    return true;
}

bool ParseStore(const QString &text, TStore &store, QString &error)
{
    // The lines are views into the text: only what is kept (names, values) is copied.
    QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    bool headerSeen = false;
    TStoreKey *current = nullptr;
    QString joined; // a wrapped value's lines put together
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line = lines[i].trimmed();
        // Long hex data is wrapped with a trailing backslash. The "=hex" is on the value's first
        // line; looking for it again in the growing line would make long data quadratic.
        if (line.endsWith(QLatin1Char('\\')) && !line.startsWith(QLatin1Char('['))
            && line.contains(QLatin1String("=hex"), Qt::CaseInsensitive)) {
            joined = line.toString();
            while (joined.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
                joined.chop(1);
                joined += lines[++i].trimmed();
            }
            line = joined;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (!headerSeen) {
            if (line != kHeader && line != kHeader4) {
                error = QStringLiteral("line %1: not a registry export header").arg(i + 1);
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3 || line[1] == QLatin1Char('-')) {
                error = QStringLiteral("line %1: bad key line").arg(i + 1);
                return false;
            }
            current = store.FindOrAdd(line.mid(1, line.size() - 2).toString());
            continue;
        }
        TStoreValue value;
        qsizetype pos = 0;
        bool ok = current != nullptr;
        if (ok && line.startsWith(QLatin1Char('@')))
            pos = 1;
        else if (ok)
            ok = ParseQuoted(line, pos, value.Name);
        while (ok && pos < line.size() && line[pos].isSpace())
            ++pos;
        ok = ok && pos < line.size() && line[pos] == QLatin1Char('=') && ParseData(line.mid(pos + 1).trimmed(), value);
        if (!ok) {
            error = QStringLiteral("line %1: bad value line").arg(i + 1);
            return false;
        }
        current->Set(std::move(value));
    }
    return true;
}

QString FormatStore(const TStore &store)
{
    QString out = kHeader + QStringLiteral("\n");
    for (const TStoreKey &key : store.Keys) {
        out += QStringLiteral("\n[") + key.Path + QStringLiteral("]\n");
        for (const TStoreValue &v : key.Values) {
            if (v.Name.isEmpty())
                out += QLatin1Char('@');
            else
                AppendQuoted(out, v.Name);
            out += QLatin1Char('=');
            switch (v.Type) {
            case TStoreValue::vtDword:
                out += QLatin1String("dword:") + QLatin1String(QByteArray::number(quint32(v.Integer), 16).rightJustified(8, '0'));
                break;
            case TStoreValue::vtString:
                if (IsPlainText(v.Text))
                    AppendQuoted(out, v.Text);
                else
                    out += HexStringData(v.Text);
                break;
            case TStoreValue::vtOther:
                out += v.Text;
                break;
            }
            out += QLatin1Char('\n');
        }
    }
    return out;
}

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

TLoad LoadStore(const QString &fileName, TStore &store, QString &error)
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
    if (!ParseStore(DecodeTextFile(file.readAll()), store, error))
        return TLoad::Unparseable;
    // Kept only when the file did not change while it was read.
    TFileStamp after;
    if (stamped && StampOf(fileName, &after) && after == before)
        RememberStore(fileName, after, store);
    return TLoad::Parsed;
}

bool ValidKeyPiece(const QString &piece)
{
    return !piece.isEmpty() && IsPlainText(piece) && !piece.startsWith(QLatin1Char('-'))
           && !piece.contains(QLatin1Char(']'));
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
    const QByteArray bytes = FormatStore(store).toUtf8();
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
