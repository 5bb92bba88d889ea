#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// How names and values are taken from their lines.
enum class TIniValues {
    // As the Windows profile functions read the formats file: white space of any kind around
    // names and values goes, and a value in matching double quotes loses the quotes.
    Unquoted,
    // As language files are read: only blanks and control characters at either end go; quotes,
    // non-breaking and other wide spaces are part of the text.
    AsWritten,
};

// Text without the blanks and control characters (code points up to U+0020) at either end;
// anything else, quotes and non-breaking spaces included, stays as written.
QString StripBlanksAndControls(const QString &Text);

// An INI file (sections in square brackets, key=value lines) read and edited in place: lines
// the program does not know, comments and unknown sections survive a write. Section and key
// names compare without regard to case. Reading decodes with DecodeTextFile; UpdateFile writes
// UTF-8 through a temporary file that replaces the original only when complete.
class TIniFile
{
public:
    // Reads the file at once; a missing or unreadable file reads as empty.
    explicit TIniFile(const QString &FileName, TIniValues Values = TIniValues::Unquoted);

    const QString &FileName() const { return FFileName; }

    bool SectionExists(const QString &Section) const;
    bool ValueExists(const QString &Section, const QString &Key) const;
    QString ReadString(const QString &Section, const QString &Key, const QString &Default) const;
    // A value that is absent or not a whole decimal number gives Default.
    int ReadInteger(const QString &Section, const QString &Key, int Default) const;
    QStringList ReadSections() const;
    QStringList ReadSectionKeys(const QString &Section) const;

    // Changes the value in memory, adding the key (and the section) when missing. The value reads
    // back as given (with Unquoted, one with white space at an end or in quotes is written quoted).
    void WriteString(const QString &Section, const QString &Key, const QString &Value);
    void WriteInteger(const QString &Section, const QString &Key, int Value);

    // Writes the whole file; true when it is complete on disk.
    bool UpdateFile();

private:
    int FindSection(const QString &Section) const;              // index of the [Section] line or -1
    int SectionEnd(int sectionLine) const;                       // index after the section's last line
    int FindKey(int sectionLine, const QString &Key) const;      // index of the key line or -1

    QString Strip(const QString &Text) const;
    bool IsSectionLine(const QString &Line, QString *Name = nullptr) const;
    bool SplitKeyLine(const QString &Line, QString *Key, QString *Value) const; // false: no key line

    QString FFileName;
    TIniValues FValues = TIniValues::Unquoted;
    QStringList FLines;
    // Where the sections and keys are, built on the first lookup and kept up to date by writes,
    // so that no lookup or write searches the file line by line: the first line of every
    // section in file order, the first section of each case-folded name, and per section the
    // first line of each case-folded key, counted from the section's first line.
    void BuildIndex() const;
    void IndexLine(int Line) const;                  // a line added at the end
    int SectionLine(qsizetype Ordinal) const;        // first line of the section at that position
    int SectionOrdinal(int sectionLine) const;       // position of a section line
    void InsertedIntoSection(int Ordinal);           // a line was inserted into that section
    // The sections after FShiftAfter lie FShift lines below what FSectionLines says.
    mutable QList<int> FSectionLines;
    mutable qsizetype FShiftAfter = 0;
    mutable int FShift = 0;
    mutable QHash<QString, int> FSectionIndex;
    mutable QList<QHash<QString, int>> FKeyIndex;
    mutable bool FIndexValid = false;
    bool FCrLf = false;
};
