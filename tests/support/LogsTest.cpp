/*
 * Tests of the logging support: how dates and stamps are formatted, a switch in the settings store
 * that turns logging on, and where and how lines land in a file for each day. The fixture points
 * the XDG config and data variables at fresh temporary folders, so both the settings store and the
 * log files live there. After each test it restores the saved variables, the global LogEnabled
 * flag and ProductName. A test sets the switch through TRegistry, calls LogsInitialization so the
 * switch is read once, then calls WriteLog and reads the day's file back.
 */
#include "platform/ProductIdentity.h"
#include "platform/SettingsStore.h"
#include "support/Logs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

class LogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both temporary folders must exist before the environment points at them; HOME is saved
        // as well because one test unsets it.
        ASSERT_TRUE(Config.isValid() && Data.isValid());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"})
            Saved.append(qgetenv(name));
        qputenv("XDG_CONFIG_HOME", Config.path().toUtf8());
        qputenv("XDG_DATA_HOME", Data.path().toUtf8());
    }
    void TearDown() override
    {
        // Saved holds the three values in the order of the loop in SetUp, so indexes 0, 1 and 2
        // must keep matching that order.
        qputenv("XDG_CONFIG_HOME", Saved[0]);
        qputenv("XDG_DATA_HOME", Saved[1]);
        qputenv("HOME", Saved[2]);
        // LogEnabled and ProductName are globals; resetting them keeps one test's switch or
        // product from leaking into the next.
        LogEnabled = false;
        ProductName = DefaultProductName();
    }

    // Opens the product's key below the maker's key and runs write on it; both steps are asserted,
    // so a failing store stops the test at this point.
    static void SetSwitch(const QString &product, const std::function<bool(TRegistry &)> &write)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\") + product, true));
        ASSERT_TRUE(write(reg));
    }
    QString LogPath(const QString &product) const
    {
        // The expected file for today is the data folder, then the maker's folder, then the
        // product folder, then a name built from FormatLogDate; for 5 March 2024 that name is
        // _log_5.3.2024.txt.
        return Data.path() + QStringLiteral("/Orvo Software/") + product + QStringLiteral("/_log_")
               + FormatLogDate(QDate::currentDate()) + QStringLiteral(".txt");
    }
    static QString ReadAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir Config, Data;
    QList<QByteArray> Saved;
};

TEST(LogFormat, DateTextAndStamp)
{
    // In the file-name date, day and month carry no leading zero and are joined by dots.
    EXPECT_EQ(FormatLogDate(QDate(2024, 3, 5)), QStringLiteral("5.3.2024"));
    EXPECT_EQ(FormatLogDate(QDate(2024, 12, 25)), QStringLiteral("25.12.2024"));
    // The stamp takes a locale; with the Russian one, day and month get two digits, unlike the
    // file-name date.
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    EXPECT_EQ(FormatLogStamp(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 33)), russian),
              QStringLiteral("05.03.2024 14:07:33"));
    // Exactly midnight: the date alone; one second later the time is back.
    EXPECT_EQ(FormatLogStamp(QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0)), russian), QStringLiteral("05.03.2024"));
    EXPECT_EQ(FormatLogStamp(QDateTime(QDate(2024, 3, 5), QTime(0, 0, 1)), russian),
              QStringLiteral("05.03.2024 00:00:01"));
}

TEST_F(LogsTest, SwitchOffTouchesNothing)
{
    // A value under a different name leaves the switch off, and then not even a folder appears
    // when WriteLog is called.
    SetSwitch(ProductName, [](TRegistry &r) { return r.WriteString(QStringLiteral("Other"), QStringLiteral("x")); });
    LogsInitialization();
    EXPECT_FALSE(LogEnabled);
    WriteLog(QStringLiteral("DrawPages - Start"));
    EXPECT_TRUE(QDir(Data.path()).isEmpty()) << "no folder or file may be created";
}

TEST_F(LogsTest, AnyValueTypeSwitchesLoggingOn)
{
    // An empty string, an integer zero and a lower-case name each turn logging on, so the value's
    // presence counts, not its type or content, and its name is matched without regard to case.
    const std::function<bool(TRegistry &)> writers[] = {
        [](TRegistry &r) { return r.WriteString(QStringLiteral("WriteLogDll"), QString()); },
        [](TRegistry &r) { return r.WriteInteger(QStringLiteral("WriteLogDll"), 0); },
        [](TRegistry &r) { return r.WriteString(QStringLiteral("writelogdll"), QStringLiteral("no")); },
    };
    for (const auto &write : writers) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Bramblo3D"), true));
        // Each pass starts from a key without the value, so the check before writing proves that
        // the writer alone turns logging on.
        reg.DeleteValue(QStringLiteral("WriteLogDll"));
        EXPECT_FALSE(IsLogEnabled());
        ASSERT_TRUE(write(reg));
        EXPECT_TRUE(IsLogEnabled());
    }
}

TEST_F(LogsTest, LinesAreAppendedToTheDaysFileOfTheCurrentProduct)
{
    SetSwitch(ProductName, [](TRegistry &r) { return r.WriteString(QStringLiteral("WriteLogDll"), QString()); });
    const QString path = LogPath(ProductName);
    // The folder and an earlier line are made before start-up, to show that the file is appended
    // to rather than replaced.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run\r\n");
    }
    LogsInitialization();
    ASSERT_TRUE(LogEnabled);
    WriteLog(QStringLiteral("two\r\nlines"));
    ProductName = QStringLiteral("Other Product");
    WriteLog(QStringLiteral("after the switch"));

    // Five pieces are expected: the earlier run, the stamped initialization line, the stamped
    // "two", the bare "lines", and the empty piece after the final CR LF.
    const QStringList lines = ReadAll(path).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5) << qPrintable(ReadAll(path));
    EXPECT_EQ(lines[0], QStringLiteral("earlier run"));
    // A stamp begins with the system locale's short date, and the message follows the "_:" marker.
    const QString today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    EXPECT_TRUE(lines[1].startsWith(today)) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("_:Initialization Logs"))) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("_:two"))) << qPrintable(lines[2]);
    EXPECT_EQ(lines[3], QStringLiteral("lines")); // only the first physical line carries a stamp
    EXPECT_EQ(lines[4], QString());
    // The switch was read once at start; later lines follow the current product's folder.
    EXPECT_TRUE(ReadAll(LogPath(QStringLiteral("Other Product"))).endsWith(QStringLiteral("_:after the switch\r\n")));
    // A host's product name is one folder below the maker's, whatever it holds.
    ProductName = QStringLiteral("../../escaped");
    // Slashes in the product name become underscores, so "../../escaped" lands in a folder named
    // ".._.._escaped" inside the maker's folder.
    WriteLog(QStringLiteral("still inside"));
    EXPECT_TRUE(ReadAll(LogPath(QStringLiteral(".._.._escaped"))).endsWith(QStringLiteral("_:still inside\r\n")));
    EXPECT_FALSE(QFileInfo::exists(Data.path() + QStringLiteral("/../escaped")));
}

TEST_F(LogsTest, NoDataFolderAtAllDropsTheLineQuietly)
{
    // With neither XDG_DATA_HOME nor HOME set there is no data folder, so LogFileName is empty;
    // WriteLog must then drop the line without throwing and without writing a relative file into
    // the working folder.
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    LogEnabled = true;
    EXPECT_TRUE(LogFileName(QDate::currentDate()).isEmpty());
    EXPECT_NO_THROW(WriteLog(QStringLiteral("nowhere to go")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("_log_") + FormatLogDate(QDate::currentDate()) + QStringLiteral(".txt")));
}

} // namespace
