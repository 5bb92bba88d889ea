// Opening and revealing files: what reaches the desktop, over a private D-Bus session with a file
// manager of our own, and with no session at all.
#include "platform/ShellServicesFreedesktop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>
#include <vector>

namespace {

// Records what would be opened instead of starting applications; the D-Bus call is real.
class TRecordingShell : public TFreedesktopShellServices
{
public:
    explicit TRecordingShell(std::unique_ptr<QDBusConnection> Private = {})
        : FPrivateBus(std::move(Private))
    {
    }

    std::vector<QUrl> Opened;

protected:
    QDBusConnection Bus() override { return FPrivateBus ? *FPrivateBus : TFreedesktopShellServices::Bus(); }
    bool OpenUrl(const QUrl &Url) override
    {
        Opened.push_back(Url);
        return Opens;
    }

public:
    bool Opens = true; // false: nothing on the desktop opens folders

private:
    std::unique_ptr<QDBusConnection> FPrivateBus;
};

// A file manager answering ShowItems on its own thread (the caller blocks on the GUI thread).
class TFakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> Calls() const
    {
        QMutexLocker Lock(&FMutex);
        return FCalls;
    }

public slots:
    void ShowItems(const QStringList &URIs, const QString &StartupId)
    {
        QMutexLocker Lock(&FMutex);
        FCalls.append(URIs);
        FStartupIds.append(StartupId);
    }

private:
    mutable QMutex FMutex;
    QList<QStringList> FCalls;
    QStringList FStartupIds;
};

// Names with blanks, quotes, shell syntax and non-ASCII letters reach the desktop unchanged.
const QStringList AwkwardNames = {
    QStringLiteral("layout.pdf"),
    QStringLiteral("my prints; $(touch pwned) 'x' \"y\" `z`.tif"),
    QStringLiteral("Печать #1 %20 & 100%.png"),
};

TEST(ShellServicesTest, OpenFileHandsTheFileToTheDefaultApplication)
{
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    for (const QString &Name : AwkwardNames) {
        SCOPED_TRACE(Name.toStdString());
        TRecordingShell Shell;
        const QString Path = Folder.filePath(Name);
        Shell.OpenFile(Path);
        ASSERT_EQ(Shell.Opened.size(), 1u);
        EXPECT_TRUE(Shell.Opened[0].isLocalFile());
        EXPECT_EQ(Shell.Opened[0].toLocalFile(), Path);
    }
}

TEST(ShellServicesTest, RevealWithoutSessionBusOpensTheFolder)
{
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    // No session: the address leads nowhere, so the file manager call cannot be made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Folder.filePath(QStringLiteral("no-bus")).toLocal8Bit());
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    for (const QString &Name : AwkwardNames) {
        SCOPED_TRACE(Name.toStdString());
        TRecordingShell Shell;
        Shell.RevealFile(Folder.filePath(Name));
        ASSERT_EQ(Shell.Opened.size(), 1u);
        EXPECT_EQ(Shell.Opened[0].toLocalFile(), QDir(Folder.path()).absolutePath());
    }
}

// A private bus daemon of the test's own, with a fake file manager on it.
class PrivateBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString Daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (Daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(Folder.isValid());
        Address = QStringLiteral("unix:path=") + Folder.filePath(QStringLiteral("bus"));
        BusDaemon.start(Daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--address=") + Address, QStringLiteral("--print-address=1")});
        ASSERT_TRUE(BusDaemon.waitForStarted(10000));
        // The daemon prints its address once it listens.
        while (!BusDaemon.canReadLine())
            ASSERT_TRUE(BusDaemon.waitForReadyRead(10000)) << BusDaemon.readAllStandardError().toStdString();
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (FileManager) {
            QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
            Thread.quit();
            Thread.wait();
            delete FileManager;
        }
        if (BusDaemon.state() != QProcess::NotRunning) {
            BusDaemon.terminate();
            BusDaemon.waitForFinished(10000);
        }
    }

    void StartFileManager()
    {
        QDBusConnection Connection = QDBusConnection::connectToBus(Address, QStringLiteral("file-manager"));
        ASSERT_TRUE(Connection.isConnected());
        FileManager = new TFakeFileManager;
        FileManager->moveToThread(&Thread);
        Thread.start();
        ASSERT_TRUE(Connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), FileManager,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(Connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    std::unique_ptr<QDBusConnection> ClientBus()
    {
        return std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Address, QStringLiteral("client")));
    }

    QTemporaryDir Folder;
    QString Address;
    QProcess BusDaemon;
    QThread Thread;
    TFakeFileManager *FileManager = nullptr;
};

TEST_F(PrivateBusTest, RevealAsksTheFileManagerToShowTheFileUri)
{
    StartFileManager();
    TRecordingShell Shell(ClientBus());
    for (const QString &Name : AwkwardNames)
        EXPECT_TRUE(Shell.RevealFile(Folder.filePath(Name)));
    EXPECT_TRUE(Shell.Opened.empty()); // the file manager took every request
    const QList<QStringList> Calls = FileManager->Calls();
    ASSERT_EQ(Calls.size(), AwkwardNames.size());
    for (qsizetype i = 0; i < Calls.size(); ++i) {
        SCOPED_TRACE(AwkwardNames[i].toStdString());
        ASSERT_EQ(Calls[i].size(), 1);
        const QUrl Uri(Calls[i][0], QUrl::StrictMode);
        EXPECT_EQ(Uri.scheme(), QStringLiteral("file"));
        EXPECT_EQ(Uri.toLocalFile(), Folder.filePath(AwkwardNames[i]));
    }
}

TEST_F(PrivateBusTest, RevealWithoutFileManagerOnTheBusOpensTheFolder)
{
    TRecordingShell Shell(ClientBus());
    EXPECT_TRUE(Shell.RevealFile(Folder.filePath(QStringLiteral("layout.pdf"))));
    ASSERT_EQ(Shell.Opened.size(), 1u);
    EXPECT_EQ(Shell.Opened[0].toLocalFile(), QDir(Folder.path()).absolutePath());
    // Nor anything that opens folders: the caller learns that nothing came up.
    Shell.Opens = false;
    EXPECT_FALSE(Shell.RevealFile(Folder.filePath(QStringLiteral("layout.pdf"))));
}

TEST(ShellServicesTest, ServicesInUseCanBeReplacedAndRestored)
{
    TRecordingShell Recorder;
    TShellServices *Desktop = &ShellServices();
    SetShellServices(&Recorder);
    ShellServices().OpenFile(QStringLiteral("/tmp/a.pdf"));
    SetShellServices(nullptr);
    EXPECT_EQ(Recorder.Opened.size(), 1u);
    EXPECT_EQ(&ShellServices(), Desktop);
    EXPECT_EQ(&ShellServices(), &DesktopShellServices());
}

} // namespace

#include "ShellServicesTest.moc"
