#include "support/IniFile.h"

#include "platform/TextCodec.h"

#include <QFile>
#include <QSaveFile>

QString TIniFile::Strip(const QString &Text) const
{
    return FValues == TIniValues::Unquoted ? Text.trimmed() : StripBlanksAndControls(Text);
}

QString StripBlanksAndControls(const QString &Text)
{
    qsizetype begin = 0;
    qsizetype end = Text.size();
    while (begin < end && Text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && Text[end - 1].unicode() <= 0x20)
        --end;
    return Text.mid(begin, end - begin);
}

bool TIniFile::IsSectionLine(const QString &Line, QString *Name) const
{
    const QString t = Strip(Line);
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    if (Name)
        *Name = Strip(t.mid(1, close - 1));
    return true;
}

// Splits "key = value"; false for lines without '=' or with an empty key.
bool TIniFile::SplitKeyLine(const QString &Line, QString *Key, QString *Value) const
{
    const qsizetype eq = Line.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    const QString k = Strip(Line.left(eq));
    if (k.isEmpty() || k.startsWith(QLatin1Char(';')))
        return false;
    if (Key)
        *Key = k;
    if (Value)
        *Value = Strip(Line.mid(eq + 1));
    return true;
}

TIniFile::TIniFile(const QString &FileName, TIniValues Values) : FFileName(FileName), FValues(Values)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = DecodeTextFile(file.readAll());
    FCrLf = text.contains(QLatin1String("\r\n"));
    FLines = text.split(QLatin1Char('\n'));
    for (QString &line : FLines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (!FLines.isEmpty() && FLines.last().isEmpty())
        FLines.removeLast();
}

void TIniFile::IndexLine(int Line) const
{
    QString name, key;
    if (IsSectionLine(FLines[Line], &name)) {
        // Stored so that SectionLine gives Line: sections added at the end lie after the shift.
        FSectionLines.append(Line - FShift);
        FKeyIndex.append(QHash<QString, int>());
        if (!FSectionIndex.contains(name.toCaseFolded()))
            FSectionIndex.insert(name.toCaseFolded(), int(FSectionLines.size() - 1)); // the first of equal names wins
    } else if (!FSectionLines.isEmpty() && SplitKeyLine(FLines[Line], &key, nullptr)) {
        QHash<QString, int> &keys = FKeyIndex.last();
        if (!keys.contains(key.toCaseFolded()))
            keys.insert(key.toCaseFolded(), Line - SectionLine(FSectionLines.size() - 1)); // and the first of equal keys
    }
}

void TIniFile::BuildIndex() const
{
    if (FIndexValid)
        return;
    FSectionLines.clear();
    FShiftAfter = 0;
    FShift = 0;
    FSectionIndex.clear();
    FKeyIndex.clear();
    for (int i = 0; i < FLines.size(); ++i)
        IndexLine(i);
    FIndexValid = true;
}

int TIniFile::SectionLine(qsizetype Ordinal) const
{
    return FSectionLines[Ordinal] + (FShift != 0 && Ordinal > FShiftAfter ? FShift : 0);
}

int TIniFile::SectionOrdinal(int sectionLine) const
{
    qsizetype low = 0, high = FSectionLines.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (SectionLine(middle) < sectionLine)
            low = middle + 1;
        else
            high = middle;
    }
    return int(low);
}

void TIniFile::InsertedIntoSection(int Ordinal)
{
    // The sections after Ordinal move down a line. Writes mostly go from one section to the next,
    // as a file is saved, so the move is kept pending and made good only for the sections the
    // next write passes: a save of many sections costs no pass over all of them per key.
    if (FShift != 0 && Ordinal != FShiftAfter) {
        const qsizetype end = Ordinal > FShiftAfter ? Ordinal + 1 : FSectionLines.size();
        for (qsizetype i = FShiftAfter + 1; i < end; ++i)
            FSectionLines[i] += FShift;
        if (Ordinal < FShiftAfter)
            FShift = 0;
    }
    FShiftAfter = Ordinal;
    ++FShift;
}

int TIniFile::FindSection(const QString &Section) const
{
    BuildIndex();
    const int ordinal = FSectionIndex.value(Strip(Section).toCaseFolded(), -1);
    return ordinal < 0 ? -1 : SectionLine(ordinal);
}

int TIniFile::SectionEnd(int sectionLine) const
{
    BuildIndex();
    const int next = SectionOrdinal(sectionLine) + 1;
    return next < FSectionLines.size() ? SectionLine(next) : int(FLines.size());
}

int TIniFile::FindKey(int sectionLine, const QString &Key) const
{
    BuildIndex();
    const int offset = FKeyIndex[SectionOrdinal(sectionLine)].value(Strip(Key).toCaseFolded(), -1);
    return offset < 0 ? -1 : sectionLine + offset;
}

bool TIniFile::SectionExists(const QString &Section) const
{
    return FindSection(Section) >= 0;
}

bool TIniFile::ValueExists(const QString &Section, const QString &Key) const
{
    const int s = FindSection(Section);
    return s >= 0 && FindKey(s, Key) >= 0;
}

QString TIniFile::ReadString(const QString &Section, const QString &Key, const QString &Default) const
{
    const int s = FindSection(Section);
    if (s < 0)
        return Default;
    const int k = FindKey(s, Key);
    if (k < 0)
        return Default;
    QString value;
    SplitKeyLine(FLines[k], nullptr, &value);
    if (FValues == TIniValues::Unquoted && value.size() >= 2 && value.startsWith(QLatin1Char('"'))
        && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

int TIniFile::ReadInteger(const QString &Section, const QString &Key, int Default) const
{
    bool ok = false;
    const int value = ReadString(Section, Key, QString()).toInt(&ok, 10);
    return ok ? value : Default;
}

QStringList TIniFile::ReadSections() const
{
    QStringList names;
    QString name;
    for (const QString &line : FLines)
        if (IsSectionLine(line, &name))
            names.append(name);
    return names;
}

QStringList TIniFile::ReadSectionKeys(const QString &Section) const
{
    QStringList keys;
    const int s = FindSection(Section);
    if (s < 0)
        return keys;
    const int end = SectionEnd(s);
    QString key;
    for (int i = s + 1; i < end; ++i)
        if (SplitKeyLine(FLines[i], &key, nullptr))
            keys.append(key);
    return keys;
}

void TIniFile::WriteString(const QString &Section, const QString &Key, const QString &Value)
{
    // Reading takes white space off the ends and one pair of quotes around a value: a value
    // that would lose something that way is written in quotes, and reads back as it was.
    const bool quoted = FValues == TIniValues::Unquoted
                        && (Value != Value.trimmed()
                            || (Value.size() >= 2 && Value.startsWith(QLatin1Char('"')) && Value.endsWith(QLatin1Char('"'))));
    const QString line = Strip(Key) + QLatin1Char('=')
                         + (quoted ? QLatin1Char('"') + Value + QLatin1Char('"') : Value);
    int s = FindSection(Section);
    if (s < 0) {
        FLines.append(QLatin1Char('[') + Strip(Section) + QLatin1Char(']'));
        FLines.append(line);
        IndexLine(int(FLines.size() - 2));
        IndexLine(int(FLines.size() - 1));
        return;
    }
    const int k = FindKey(s, Key);
    if (k >= 0) {
        FLines[k] = line;
        return;
    }
    // After the section's last non-blank line, so blank separators stay between sections.
    int insertAt = SectionEnd(s);
    while (insertAt > s + 1 && FLines[insertAt - 1].trimmed().isEmpty())
        --insertAt;
    FLines.insert(insertAt, line);
    // A file writes many keys, so the index is kept up to date rather than built again for each:
    // the sections below move down a line; within the section only blank lines follow the new
    // one, so its keys stay where they are.
    QString key;
    if (IsSectionLine(line) || !SplitKeyLine(line, &key, nullptr)) {
        FIndexValid = false; // a key that reads as a section line, or as no key at all
        return;
    }
    const int ordinal = SectionOrdinal(s);
    InsertedIntoSection(ordinal);
    QHash<QString, int> &keys = FKeyIndex[ordinal];
    if (!keys.contains(key.toCaseFolded()))
        keys.insert(key.toCaseFolded(), insertAt - s);
}

void TIniFile::WriteInteger(const QString &Section, const QString &Key, int Value)
{
    WriteString(Section, Key, QString::number(Value));
}

bool TIniFile::UpdateFile()
{
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString eol = FCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text = FLines.join(eol);
    if (!FLines.isEmpty())
        text += eol;
    // A first line that begins with U+FEFF would be read as the file's byte-order mark: the file
    // then gets a mark of its own before it.
    const QByteArray bytes = (text.startsWith(QChar(0xFEFF)) ? QByteArrayLiteral("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
