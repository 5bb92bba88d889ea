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

int TIniFile::FindSection(const QString &Section) const
{
    if (!FSectionIndexValid) {
        FSectionIndex.clear();
        QString name;
        for (int i = 0; i < FLines.size(); ++i)
            if (IsSectionLine(FLines[i], &name) && !FSectionIndex.contains(name.toCaseFolded()))
                FSectionIndex.insert(name.toCaseFolded(), i); // the first of equal names wins
        FSectionIndexValid = true;
    }
    return FSectionIndex.value(Strip(Section).toCaseFolded(), -1);
}

int TIniFile::SectionEnd(int sectionLine) const
{
    int i = sectionLine + 1;
    while (i < FLines.size() && !IsSectionLine(FLines[i]))
        ++i;
    return i;
}

int TIniFile::FindKey(int sectionLine, const QString &Key) const
{
    const int end = SectionEnd(sectionLine);
    QString key;
    for (int i = sectionLine + 1; i < end; ++i)
        if (SplitKeyLine(FLines[i], &key, nullptr) && key.compare(Strip(Key), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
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
        FSectionIndexValid = false;
        FLines.append(QLatin1Char('[') + Strip(Section) + QLatin1Char(']'));
        FLines.append(line);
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
    FSectionIndexValid = false; // the lines below move down
    FLines.insert(insertAt, line);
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
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
