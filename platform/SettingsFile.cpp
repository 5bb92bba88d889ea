#include "platform/SettingsFile.h"

#include "platform/TextCodec.h"

#include <QStringList>

#include <utility>

namespace {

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
    // The one terminating zero that regedit writes; zeros before it belong to the string.
    if (out.endsWith(QChar(0)))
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

// A value line whose data is bytes in hex ("hex:", "hex(2):" ...): regedit wraps long data with
// a backslash at the end of each line but the last.
bool IsHexDataLine(QStringView line)
{
    qsizetype pos = 0;
    QString name;
    if (line.startsWith(QLatin1Char('@')))
        pos = 1;
    else if (!ParseQuoted(line, pos, name))
        return false;
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
    return pos < line.size() && line[pos] == QLatin1Char('=')
           && line.mid(pos + 1).trimmed().startsWith(QLatin1String("hex"), Qt::CaseInsensitive);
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
        // Long hex data is wrapped with a trailing backslash. Whether the data is hex is told by
        // the value's first line; looking again in the growing line would make long data
        // quadratic. A blank line or the end of the file after a backslash ends the data (regedit
        // writes neither there): that backslash continues nothing and is dropped, with the blanks
        // before it, so that no data ends in one (written back, it would take in the line that
        // follows).
        if (line.endsWith(QLatin1Char('\\')) && IsHexDataLine(line)) {
            joined = line.toString();
            while (joined.endsWith(QLatin1Char('\\'))) {
                joined.chop(1);
                if (i + 1 < lines.size() && !lines[i + 1].trimmed().isEmpty())
                    joined += lines[++i].trimmed();
                joined = joined.trimmed();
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
        current->Values.append(std::move(value)); // names are folded together on first use
        current->Indexed = false;
    }
    return true;
}

QString FormatStore(const TStore &store)
{
    QString out = kHeader + QStringLiteral("\n");
    for (const TStoreKey &stored : store.Keys) {
        TStoreKey normalised;
        if (!stored.Indexed) {
            normalised = stored;
            normalised.Normalise();
        }
        const TStoreKey &key = stored.Indexed ? stored : normalised;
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

} // namespace

void TStoreKey::Normalise()
{
    if (Indexed)
        return;
    Indexed = true;
    QList<TStoreValue> read = std::move(Values);
    Values.clear();
    Index.clear();
    Values.reserve(read.size());
    for (TStoreValue &value : read)
        Set(std::move(value));
}

TStoreValue *TStoreKey::Find(const QString &Name)
{
    Normalise();
    const auto it = Index.constFind(FoldedName(Name));
    return it == Index.constEnd() ? nullptr : &Values[*it];
}

const TStoreValue *TStoreKey::Find(const QString &Name) const
{
    if (Indexed) {
        const auto it = Index.constFind(FoldedName(Name));
        return it == Index.constEnd() ? nullptr : &Values[*it];
    }
    // Not folded yet: of values of the same name, the last one counts.
    const QString folded = FoldedName(Name);
    for (auto it = Values.crbegin(); it != Values.crend(); ++it)
        if (FoldedName(it->Name) == folded)
            return &*it;
    return nullptr;
}

void TStoreKey::Set(TStoreValue Value)
{
    Normalise();
    QString folded = FoldedName(Value.Name);
    const auto it = Index.constFind(folded);
    if (it != Index.constEnd()) {
        Values[*it] = std::move(Value);
        return;
    }
    Index.insert(std::move(folded), Values.size());
    Values.append(std::move(Value));
}

void TStoreKey::Remove(const QString &Name)
{
    Normalise();
    if (!Find(Name))
        return;
    const QString folded = FoldedName(Name);
    Values.removeIf([&](const TStoreValue &v) { return FoldedName(v.Name) == folded; });
    Index.clear();
    for (qsizetype i = 0; i < Values.size(); ++i)
        Index.insert(FoldedName(Values[i].Name), i);
}

TStoreKey *TStore::Find(const QString &Path)
{
    const auto it = Index.constFind(FoldedName(Path));
    return it == Index.constEnd() ? nullptr : &Keys[*it];
}

TStoreKey *TStore::FindOrAdd(const QString &Path)
{
    if (TStoreKey *key = Find(Path))
        return key;
    Index.insert(FoldedName(Path), Keys.size());
    Keys.append(TStoreKey{Path, {}, {}});
    return &Keys.last();
}

bool TStore::Exists(const QString &Path) const
{
    const QString below = Path + QLatin1Char('\\');
    for (const TStoreKey &k : Keys)
        if (k.Path.compare(Path, Qt::CaseInsensitive) == 0 || k.Path.startsWith(below, Qt::CaseInsensitive))
            return true;
    return false;
}

TStoreKey *TStore::Create(const QString &Path)
{
    const QStringList pieces = Path.split(QLatin1Char('\\'));
    QString current = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        current += QLatin1Char('\\') + pieces[i];
        FindOrAdd(current);
    }
    return Find(Path);
}

bool ParseStoreFile(const QByteArray &Bytes, TStore &Store, QString &Error)
{
    return ParseStore(DecodeTextFile(Bytes), Store, Error);
}

QByteArray FormatStoreFile(const TStore &Store)
{
    return FormatStore(Store).toUtf8();
}

bool ValidKeyPiece(const QString &Piece)
{
    return !Piece.isEmpty() && IsPlainText(Piece) && !Piece.startsWith(QLatin1Char('-'))
           && !Piece.contains(QLatin1Char(']'));
}
