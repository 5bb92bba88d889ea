/*
 * Tests the INI reader and writer, and the decoding of text files. Reading matches sections and
 * keys without regard to case, trims spaces and surrounding quotes, and falls back to the caller's
 * default for a missing or non-numeric value. Writing edits the lines in memory and keeps comments
 * and unknown keys. UpdateFile then writes the result, or reports false and creates nothing.
 * DecodeTextFile chooses UTF-16 or UTF-8 by byte-order mark or by content, else the locale's
 * legacy code page.
 */
#include "support/IniFile.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// A file that cannot be opened reads as empty bytes, so a file never written compares equal to an
// empty QByteArray.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCaseAndStripsQuotes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    // The spaces around the key and around the quoted value are dropped. "12x" is not a whole
    // integer, so ReadInteger gives the default.
    WriteAll(path, "; comment\r\n[Main]\r\n Name = \"Quoted value\" \r\nCount=12\r\nBad=12x\r\n[Other]\r\nName=second\r\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("NAME"), QString()), QStringLiteral("Quoted value"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Main"), QStringLiteral("Count"), 0), 12);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Main"), QStringLiteral("Bad"), -5), -5);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("Name"), QString()), QStringLiteral("second"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Missing"), QStringLiteral("Name"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("Main"), QStringLiteral("Other")}));
}

TEST(IniFile, WriteEditsInPlaceAndKeepsWhatItDoesNotKnow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    WriteAll(path, "; keep me\n[A]\nx=1\nunknown=u\n\n[B]\ny=2\n");
    TIniFile ini(path);
    ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("10"));
    ini.WriteString(QStringLiteral("A"), QStringLiteral("new"), QStringLiteral("n"));
    ini.WriteString(QStringLiteral("C"), QStringLiteral("z"), QStringLiteral("Ω"));
    ASSERT_TRUE(ini.UpdateFile());
    // The new key goes after A's last key and before the blank line that ends A. Section C is
    // appended at the end of the file. Ω is stored as UTF-8, the two bytes CE A9.
    EXPECT_EQ(ReadAll(path), QByteArray("; keep me\n[A]\nx=10\nunknown=u\nnew=n\n\n[B]\ny=2\n[C]\nz=\xCE\xA9\n"));
}

TEST(IniFile, WrittenValuesReadBackAsGiven)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    const struct
    {
        QString Value;
        // Values with spaces or a tab at either end, or both wrapped in quotes, get an extra pair
        // of quotes so reading strips only those. A lone leading quote is stored bare, and the
        // empty value as "v=".
        QByteArray Line; // as the file holds it
    } cases[] = {
        {QStringLiteral("A4"), "v=A4"},
        {QStringLiteral(" Photo 10x15 "), "v=\" Photo 10x15 \""},
        {QStringLiteral("\"Quoted\""), "v=\"\"Quoted\"\""},
        {QStringLiteral("\"half"), "v=\"half"},
        {QStringLiteral("tab\t"), "v=\"tab\t\""},
        {QString(), "v="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Value.toStdString());
        // Each case starts with no file, so the written file holds only section S.
        QFile::remove(path);
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("S"), QStringLiteral("v"), c.Value);
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ReadAll(path), QByteArray("[S]\n") + c.Line + '\n');
        // A fresh reader's default "absent" shows that the empty value is read back as present and
        // empty.
        EXPECT_EQ(TIniFile(path).ReadString(QStringLiteral("S"), QStringLiteral("v"), QStringLiteral("absent")), c.Value);
    }
}

TEST(IniFile, FailedWriteLeavesTheOldFileAndSaysSo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing-folder/a.ini"));
    TIniFile ini(path);
    ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("1"));
    EXPECT_FALSE(ini.UpdateFile());
    // The folder does not exist, so the write fails and no file appears.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(TextCodec, DecodesMarksUtf8AndLegacyCodePage)
{
    const QString ru = QStringLiteral("Печать");
    // UTF-16LE with its mark FF FE, each character written low byte first.
    QByteArray utf16le("\xFF\xFE");
    for (QChar c : ru) {
        utf16le.append(static_cast<char>(c.unicode() & 0xFF));
        utf16le.append(static_cast<char>(c.unicode() >> 8));
    }
    EXPECT_EQ(DecodeTextFile(utf16le), ru);
    // A surrogate without its partner, or half a character at the end, is no text.
    EXPECT_EQ(DecodeTextFile(QByteArray("\xFF\xFE\x41\x00\x00\xD8\x42\x00\x43", 9)),
              QStringLiteral("A\uFFFDB\uFFFD"));
    EXPECT_EQ(DecodeTextFile(QByteArray("\xEF\xBB\xBF") + ru.toUtf8()), ru);
    EXPECT_EQ(DecodeTextFile(ru.toUtf8()), ru);
    // Bytes that are not UTF-8 fall back to the legacy code page of the locale.
    const QByteArray legacy("\xCF\xE5\xF7\xE0\xF2\xFC"); // "Печать" in Windows-1251
    const QString decoded = DecodeTextFile(legacy);
    // The expected text depends on the machine's legacy code page, so both outcomes are checked.
    if (LegacyCodePageName() == "windows-1251")
        EXPECT_EQ(decoded, ru);
    else
        EXPECT_EQ(decoded, QStringLiteral("Ïå÷àòü")); // the same bytes in Windows-1252
}

TEST(IniFile, SectionsOfEqualNamesAndEditsThatMoveLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    // [A] and [a] are one name under case-insensitive lookup.
    WriteAll(path, "[A]\nx=first\n[B]\ny=1\n[a]\nx=second\n");
    TIniFile ini(path);
    // The first of two sections with one name is the one read.
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("x"), QString()), QStringLiteral("first"));
    // A key added to A moves B down; B is still found where it now is.
    ini.WriteString(QStringLiteral("A"), QStringLiteral("new"), QStringLiteral("n"));
    ini.WriteString(QStringLiteral("C"), QStringLiteral("z"), QStringLiteral("3"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("y"), QString()), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("c"), QStringLiteral("z"), QString()), QStringLiteral("3"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("y2"), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("C"), QStringLiteral("z"), QString()), QStringLiteral("3"));
    ASSERT_TRUE(ini.UpdateFile());
    // y2 follows y inside B, before [a]; the second A section is untouched and C comes last.
    EXPECT_EQ(ReadAll(path), QByteArray("[A]\nx=first\nnew=n\n[B]\ny=1\ny2=2\n[a]\nx=second\n[C]\nz=3\n"));
}
