/*
 * Tests a settings store that keeps one user's keys and values in a registry-export text file
 * under the XDG configuration folder. Each test points XDG_CONFIG_HOME at a fresh temporary
 * folder, plants or writes store bytes, then opens keys through TRegistry and checks what reads
 * back and the exact text saved. The cases cover value round trips, type mismatches, keeping keys
 * and values the store does not use, duplicate names, cut-off hex data, unreadable files, batched
 * updates, lock contention, edits made from outside, and two processes writing at once. TearDown
 * restores the global ProductName, which one test changes.
 */
#include "platform/ProductIdentity.h"
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Every test gets its own empty configuration folder, so the store file starts absent.
class SettingsStoreTest : public ::testing::Test
{
protected:
    // Saves the caller's XDG_CONFIG_HOME before replacing it, because StoreFileName is derived
    // from that variable, as the first test's expected path shows.
    void SetUp() override
    {
        // If the temporary folder could not be made, the test stops here, before the environment
        // is changed.
        ASSERT_TRUE(Dir.isValid());
        OldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", Dir.path().toUtf8());
    }
    // Restores the environment and resets both global names to their defaults, so a later test
    // sees the usual key path whatever an earlier test set.
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", OldConfig);
        ProductName = DefaultProductName();
        CompanyName = DefaultCompanyName();
    }

    // Returns the raw store bytes, or an empty array when the file is missing or cannot be opened,
    // so tests can compare it against exact expected bytes.
    static QByteArray ReadStoreBytes()
    {
        QFile f(TRegistry::StoreFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Plants the exact given bytes as the store file, making its parent folders first because each
    // test's configuration folder starts empty. An ASSERT here only returns from this helper, so
    // the calling test goes on after a failed open.
    static void WriteStoreBytes(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(TRegistry::StoreFileName()).absolutePath());
        QFile f(TRegistry::StoreFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The folder is removed with its contents when the fixture is destroyed, which happens after
    // TearDown.
    QTemporaryDir Dir;
    QByteArray OldConfig;
};

// A leading backslash makes the path absolute below HKEY_CURRENT_USER, as CurrentPath shows in
// later tests.
const QString kKey = QStringLiteral("\\Software\\Orvo Software\\Bramblo3D");

// The saved text uses LF line ends and writes a dword as eight hex digits, so 1 becomes 00000001.
TEST_F(SettingsStoreTest, FileLivesUnderConfigHomeInRegExportSyntax)
{
    EXPECT_EQ(TRegistry::StoreFileName(), Dir.path() + QStringLiteral("/Orvo Software/HKEY_CURRENT_USER.reg"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("PrintDlg_Dpi"), 1));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("PrintDlg_Format"), QStringLiteral("A4")));
    const QString text = QString::fromUtf8(ReadStoreBytes());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\n"
                                             "\"PrintDlg_Dpi\"=dword:00000001\n"
                                             "\"PrintDlg_Format\"=\"A4\"\n")))
        << qPrintable(text);
    // Parents are created with the key, as the registry does.
    EXPECT_TRUE(text.contains(QStringLiteral("[HKEY_CURRENT_USER\\Software]\n")));
}

// Names and data cover the empty string, quote and backslash escaping, control characters,
// characters outside the BMP, a lone surrogate, export-syntax characters and embedded NULs. The
// integers include both qint32 extremes.
TEST_F(SettingsStoreTest, ValuesRoundTripThroughAFreshReader)
{
    struct Case
    {
        QString Name;
        QString Text;
    };
    // A lone high surrogate is not valid UTF-16, so it must survive the store's encoding unchanged
    // rather than be replaced.
    const QString loneSurrogate(QChar(0xD800));
    const QList<Case> strings = {
        {QStringLiteral("Plain"), QStringLiteral("A4")},
        {QStringLiteral("Empty"), QString()},
        {QStringLiteral("Quotes \"and\" \\back\\slashes"), QStringLiteral("C:\\Path \"x\"\\")},
        {QStringLiteral("Line\nbreak\tname"), QStringLiteral("two\r\nlines\tand\x01 control")},
        {QStringLiteral("Кириллица 😀"), QStringLiteral("Формат ✓ 😀")},
        {QStringLiteral("odd") + loneSurrogate, QStringLiteral("x") + loneSurrogate + QStringLiteral("y")},
        {QStringLiteral("=[]@;"), QStringLiteral("[not a key]")},
        {QStringLiteral("Zeros"), QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0) + QChar(0)},
    };
    const QList<qint32> integers = {0, 1, -1, 2147483647, -2147483647 - 1};
    {
        // A second object opened afresh does the reading, so the values come back through the
        // stored state rather than through the writer object.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        for (const Case &c : strings)
            ASSERT_TRUE(reg.WriteString(c.Name, c.Text)) << qPrintable(reg.LastError());
        for (qint32 v : integers)
            ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Int%1").arg(v), v));
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    for (const Case &c : strings) {
        // Sentinel values show whether a read changed its target.
        QString read = QStringLiteral("unchanged");
        EXPECT_TRUE(reg.ReadString(c.Name, read)) << qPrintable(c.Name);
        EXPECT_EQ(read, c.Text) << qPrintable(c.Name);
    }
    for (qint32 v : integers) {
        qint32 read = 12345;
        EXPECT_TRUE(reg.ReadInteger(QStringLiteral("Int%1").arg(v), read));
        EXPECT_EQ(read, v);
    }
    // Names compare without regard to case.
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("PLAIN")));
    // 8 strings plus 5 integers give 13 names. The integer names Int0, Int1, Int-1, Int2147483647
    // and Int-2147483648 are all distinct from each other and from the string names, so nothing
    // may merge.
    EXPECT_EQ(reg.GetValueNames().size(), strings.size() + integers.size());
}

TEST_F(SettingsStoreTest, ReadOfWrongTypeOrMissingValueFailsAndLeavesTarget)
{
    // CRLF line ends. hex(2) holds an expandable string and hex: holds binary data. ValueExists
    // reports both, but neither reads as an integer or a string. dword 0000002a is 42.
    WriteStoreBytes("Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\r\n"
                    "\"Int\"=dword:0000002a\r\n"
                    "\"Str\"=\"text\"\r\n"
                    "\"Expand\"=hex(2):25,00,00,00\r\n"
                    "\"Binary\"=hex:01,02\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    struct Case
    {
        const char *Name;
        bool Exists, IntOk, StrOk;
    };
    // Each row gives Exists, IntOk and StrOk for one value name.
    const Case cases[] = {
        {"Int", true, true, false},      {"Str", true, false, true},     {"Expand", true, false, false},
        {"Binary", true, false, false}, {"Missing", false, false, false},
    };
    for (const Case &c : cases) {
        const QString name = QLatin1String(c.Name);
        qint32 i = -7;
        QString s = QStringLiteral("keep");
        EXPECT_EQ(reg.ValueExists(name), c.Exists) << c.Name;
        EXPECT_EQ(reg.ReadInteger(name, i), c.IntOk) << c.Name;
        EXPECT_EQ(reg.ReadString(name, s), c.StrOk) << c.Name;
        // When a read fails, the target must keep its sentinel, -7 or "keep".
        EXPECT_EQ(i, c.IntOk ? 42 : -7) << c.Name;
        EXPECT_EQ(s, c.StrOk ? QStringLiteral("text") : QStringLiteral("keep")) << c.Name;
    }
}

TEST_F(SettingsStoreTest, UnknownKeysAndValuesSurviveAWrite)
{
    // A host's export, UTF-16 with a mark as regedit writes it, with wrapped hex data.
    const QString original = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\r\n"
        "\"Language\"=\"German\"\r\n"
        "\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n"
        "@=\"default\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other Maker\\Tool]\r\n"
        "\"Size\"=dword:00000010\r\n");
    // FF FE is the UTF-16 little-endian byte order mark that starts the planted file.
    QByteArray bytes("\xFF\xFE", 2);
    // Copies the string's UTF-16 code units in host byte order, two bytes each.
    bytes += QByteArray(reinterpret_cast<const char *>(original.utf16()), original.size() * 2);
    WriteStoreBytes(bytes);

    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        QString language;
        EXPECT_TRUE(reg.ReadString(QStringLiteral("Language"), language));
        EXPECT_EQ(language, QStringLiteral("German"));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("PrintDlg_Dpi"), 2));
    }
    // After one write the file comes back as UTF-8 with LF ends. The wrapped hex line is joined,
    // and the default value @, the untouched value and the other maker's key are all kept.
    const QString text = QString::fromUtf8(ReadStoreBytes());
    EXPECT_TRUE(text.contains(QStringLiteral("\"Blob\"=hex:01,02,03,04,05\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("@=\"default\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Language\"=\"German\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[HKEY_CURRENT_USER\\Software\\Other Maker\\Tool]\n\"Size\"=dword:00000010\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"PrintDlg_Dpi\"=dword:00000002\n")));
}

TEST_F(SettingsStoreTest, AValueNamedTwiceCountsOnceWithItsLastData)
{
    // Names compare without regard to case, in our key and in a host's key we never touch: the
    // last line of a name gives its data, in the place of the first.
    WriteStoreBytes("Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\n"
                    "\"PrintDlg_Dpi\"=dword:00000001\n\"Language\"=\"German\"\n\"printdlg_dpi\"=dword:00000002\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Other Maker\\Tool]\n"
                    "\"Size\"=dword:00000010\n\"Mode\"=\"a\"\n\"SIZE\"=dword:00000020\n");
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        qint32 dpi = 0;
        EXPECT_TRUE(reg.ReadInteger(QStringLiteral("PrintDlg_Dpi"), dpi));
        EXPECT_EQ(dpi, 2);
        // The name keeps the spelling of its last line, printdlg_dpi, but the position of its
        // first, ahead of Language.
        EXPECT_EQ(reg.GetValueNames(), (QStringList{QStringLiteral("printdlg_dpi"), QStringLiteral("Language")}));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("Language"), QStringLiteral("French")));
    }
    // One write rewrites the whole file. The duplicate in the foreign key is resolved the same
    // way, SIZE with 20 before Mode. The parents that the earlier open did not find are appended
    // at the end.
    EXPECT_EQ(QString::fromUtf8(ReadStoreBytes()).toStdString(),
              QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\n"
                             "\"printdlg_dpi\"=dword:00000002\n\"Language\"=\"French\"\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Other Maker\\Tool]\n"
                             "\"SIZE\"=dword:00000020\n\"Mode\"=\"a\"\n\n"
                             // the parents a write makes, as the registry has them
                             "[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Orvo Software]\n")
                  .toStdString());
}

TEST_F(SettingsStoreTest, WrappedHexDataCutOffByTheEndOfTheFileDoesNotSwallowTheNextValue)
{
    // The data's last line still promises a continuation: the file ends there, or a blank line
    // comes (after a CR and another backslash, found by fuzzing). A save must not make the value
    // after the data a part of it.
    const struct
    {
        const char *Tail;
        qint32 Next; // the value "Next" the file holds after the data, -1 when none
    } cases[] = {{"", -1}, {"\r\\\r\n\r\n\"Next\"=dword:00000003\n", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Tail);
        WriteStoreBytes(QByteArray("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\n"
                                   "\"Blob\"=hex:01,02,\\")
                        + c.Tail);
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(kKey, false));
            ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Size"), 7));
        }
        // The saved Blob ends with a trailing comma and no backslash, so a later load cannot read
        // the next line as its continuation.
        EXPECT_TRUE(QString::fromUtf8(ReadStoreBytes()).contains(QStringLiteral("\"Blob\"=hex:01,02,\n")));
        TRegistry reg;
        qint32 size = 0, next = -1;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_TRUE(reg.ReadInteger(QStringLiteral("Size"), size));
        EXPECT_EQ(size, 7);
        // The result is ignored on purpose: in the first case Next is absent, so the variable must
        // keep its -1.
        reg.ReadInteger(QStringLiteral("Next"), next);
        EXPECT_EQ(next, c.Next);
    }
}

TEST_F(SettingsStoreTest, UnparseableFileIsKeptAsideNotOverwritten)
{
    const QByteArray garbage("this is not a settings file\n[broken\n");
    WriteStoreBytes(garbage);
    {
        TRegistry reg;
        // Reading sees no key; nothing is moved while only reading.
        EXPECT_FALSE(reg.OpenKey(kKey, false));
        EXPECT_EQ(ReadStoreBytes(), garbage);
        // Opening with create succeeds on an unparseable file by moving it aside first. LastError
        // is printed if this fails.
        ASSERT_TRUE(reg.OpenKey(kKey, true)) << qPrintable(reg.LastError());
        ASSERT_TRUE(reg.WriteString(QStringLiteral("PrintDlg_Format"), QStringLiteral("A5")));
    }
    const QStringList aside = QDir(QFileInfo(TRegistry::StoreFileName()).absolutePath())
                                  .entryList({QStringLiteral("HKEY_CURRENT_USER.reg.unreadable-*")}, QDir::Files);
    // Exactly one copy is kept, named after the store file with an "unreadable-" suffix, and its
    // bytes are those planted.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(TRegistry::StoreFileName()).absolutePath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    QString format;
    EXPECT_TRUE(reg.ReadString(QStringLiteral("PrintDlg_Format"), format));
    EXPECT_EQ(format, QStringLiteral("A5"));
}

TEST_F(SettingsStoreTest, OpenKeyWithoutCreateTouchesNothing)
{
    TRegistry reg;
    // The fresh folder holds no store file, so the key cannot be found.
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_FALSE(QFile::exists(TRegistry::StoreFileName()));
    EXPECT_FALSE(reg.WriteInteger(QStringLiteral("X"), 1)); // no key open
    EXPECT_FALSE(QFile::exists(TRegistry::StoreFileName()));
    // Relative paths go below the open key.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software"), true));
    // A path without a leading backslash is appended to the key that is already open.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Orvo Software\\Child"), true));
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Orvo Software\\Child"));
}

TEST_F(SettingsStoreTest, OpenSettingsKeyFollowsTheCurrentProductName)
{
    // A null registry pointer is refused.
    EXPECT_FALSE(OpenSettingsKey(nullptr));
    TRegistry reg;
    ASSERT_TRUE(OpenSettingsKey(&reg));
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D"));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("PrintDlg_Markers"), 3));

    ProductName = QStringLiteral(" Other Product ");
    TRegistry other;
    ASSERT_TRUE(OpenSettingsKey(&other));
    // The product name goes into the path as it stands, leading and trailing blanks included.
    EXPECT_EQ(other.CurrentPath(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Orvo Software\\ Other Product "));
    // A different product means a separate key, so the value written under the first product is
    // not seen here.
    EXPECT_FALSE(other.ValueExists(QStringLiteral("PrintDlg_Markers")));
    // The key was created on disk, so it opens without creation now.
    TRegistry again;
    EXPECT_TRUE(again.OpenKey(QStringLiteral("\\Software\\Orvo Software\\ Other Product "), false));
}

TEST_F(SettingsStoreTest, AnUpdateWritesAllItsValuesInOnePass)
{
    WriteStoreBytes("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=\"me\"\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    const QByteArray before = ReadStoreBytes();
    // Between BeginUpdate and EndUpdate, writes and deletes change only this object's view.
    // EndUpdate saves them all at once.
    reg.BeginUpdate();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("V%1").arg(i), i));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Name"), QStringLiteral("A4")));
    ASSERT_TRUE(reg.DeleteValue(QStringLiteral("V0")));
    // Seen by this object at once, not yet on disk.
    qint32 v = -1;
    // Lowercase v4 finds V4, because names compare without regard to case.
    EXPECT_TRUE(reg.ReadInteger(QStringLiteral("v4"), v));
    EXPECT_EQ(v, 4);
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("V0")));
    EXPECT_EQ(ReadStoreBytes(), before);
    ASSERT_TRUE(reg.EndUpdate()) << qPrintable(reg.LastError());
    TRegistry fresh;
    ASSERT_TRUE(fresh.OpenKey(kKey, false));
    // Values are listed in the order they were written, with V0 removed by the delete.
    EXPECT_EQ(fresh.GetValueNames().join(QLatin1Char(',')), QStringLiteral("V1,V2,V3,V4,Name"));
    TRegistry other;
    QString kept;
    ASSERT_TRUE(other.OpenKey(QStringLiteral("\\Software\\Other"), false));
    // The unrelated key planted before the batch survives the single save.
    EXPECT_TRUE(other.ReadString(QStringLiteral("Keep"), kept));
    EXPECT_EQ(kept, QStringLiteral("me"));
}

TEST_F(SettingsStoreTest, ALockHeldByALiveProcessNeitherHangsReadsNorLosesWrites)
{
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("PrintDlg_Dpi"), 2));
    }
    // Held by this process, which is alive: the lock is not stale and is never broken.
    QLockFile other(TRegistry::StoreFileName() + QStringLiteral(".lock"));
    // A timeout of 0 takes the lock without waiting. The test fails at once if another holder
    // already has it.
    ASSERT_TRUE(other.tryLock(0));
    const QByteArray before = ReadStoreBytes();

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    qint32 dpi = -1;
    // Reading an existing key needs no lock and returns what the earlier write saved, 2.
    EXPECT_TRUE(reg.ReadInteger(QStringLiteral("PrintDlg_Dpi"), dpi));
    EXPECT_EQ(dpi, 2);
    // A missing key opens in memory without waiting for the lock.
    TRegistry missing;
    ASSERT_TRUE(missing.OpenKey(QStringLiteral("\\Software\\Orvo Software\\New Product"), true));
    // Creating the key on disk needs the lock. While the lock is held, the key opens only in
    // memory and LastError says the store is locked.
    EXPECT_TRUE(missing.LastError().contains(QStringLiteral("locked"))) << qPrintable(missing.LastError());
    EXPECT_FALSE(missing.ValueExists(QStringLiteral("PrintDlg_Dpi")));
    // A write gives up after its bounded wait and says why; the file is untouched.
    reg.BeginUpdate();
    EXPECT_TRUE(reg.WriteInteger(QStringLiteral("PrintDlg_Dpi"), 0));
    // The saved state is unchanged, still holding 2, because the batch was not written.
    EXPECT_FALSE(reg.EndUpdate());
    EXPECT_TRUE(reg.LastError().contains(QStringLiteral("locked"))) << qPrintable(reg.LastError());
    // With the lock still held, the first write to the in-memory key cannot create it on disk.
    EXPECT_FALSE(missing.WriteInteger(QStringLiteral("X"), 1));
    EXPECT_EQ(ReadStoreBytes(), before);

    // Once the other process lets go, the key that was opened in memory is made by its write.
    other.unlock();
    // After the unlock, the same object's write creates the key on disk, so a fresh object finds
    // it without create.
    ASSERT_TRUE(missing.WriteInteger(QStringLiteral("X"), 1)) << qPrintable(missing.LastError());
    TRegistry fresh;
    EXPECT_TRUE(fresh.OpenKey(QStringLiteral("\\Software\\Orvo Software\\New Product"), false));
}

TEST_F(SettingsStoreTest, AHostsChangeToTheFileIsSeenByTheNextOpen)
{
    // Opens share what was read while the file is unchanged; a host may change it in place,
    // to the same size, at any moment.
    const auto store = [](char Digit) {
        // Every variant has the same length, so a rewrite never changes the file size.
        return QByteArray("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\n"
                          "\"PrintDlg_Dpi\"=dword:0000000") + Digit + '\n';
    };
    const auto dpi = [] {
        TRegistry reg;
        qint32 value = -1;
        return reg.OpenKey(kKey, false) && reg.ReadInteger(QStringLiteral("PrintDlg_Dpi"), value) ? value : -1;
    };
    const auto rewriteInPlace = [&](char Digit, bool Old) {
        QFile f(TRegistry::StoreFileName());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)); // same file, same size
        f.write(store(Digit));
        if (Old)
            f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    };
    WriteStoreBytes(store('1'));
    rewriteInPlace('1', true); // an old file, as a new session finds it
    // The first reading is shared by later opens. Both calls below must still see 1.
    TRegistry::ReadAhead();     // as a start does: the first open shares what it read
    EXPECT_EQ(dpi(), 1);
    EXPECT_EQ(dpi(), 1);
    rewriteInPlace('2', false);
    EXPECT_EQ(dpi(), 2);
    // The size stays the same and the times can coincide with the previous write, yet the new
    // content must still be seen.
    rewriteInPlace('0', false); // again within the same moment
    EXPECT_EQ(dpi(), 0);
}

TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceLoseNothing)
{
    const int count = 60;
    QProcess a, b;
    // ORVO_SETTINGS_WRITER names the helper executable. Each helper does count separate
    // open-and-write cycles on the Race key, so the two interleave read-modify-write passes on the
    // one file.
    a.start(QStringLiteral(ORVO_SETTINGS_WRITER), {QStringLiteral("A"), QString::number(count)});
    b.start(QStringLiteral(ORVO_SETTINGS_WRITER), {QStringLiteral("B"), QString::number(count)});
    // Each process gets up to 120000 ms, two minutes, to finish.
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Race"), false));
    // All 120 values must be present with their own numbers. An update lost between the two
    // processes would leave some of them missing.
    for (const char *prefix : {"A", "B"})
        for (int i = 0; i < count; ++i) {
            qint32 v = -1;
            EXPECT_TRUE(reg.ReadInteger(QLatin1String(prefix) + QString::number(i), v)) << prefix << i;
            EXPECT_EQ(v, i);
        }
}

} // namespace
