// The real program started with --open while another process holds the single instance: it
// hands the files over, made absolute, and ends with status 0 without a window.
#include "platform/SingleInstance.h"

#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

TEST(OpenHandOver, ASecondStartHandsItsFilesToTheRunningInstance)
{
    QTemporaryDir runtime, home, work;
    ASSERT_TRUE(runtime.isValid() && home.isValid() && work.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "XDG_ACTIVATION_TOKEN"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")); // English: the caption is "Print"
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));

    // The running instance: the program's lock and channel without a display ("console").
    const QString folder = runtime.path() + QStringLiteral("/OrvoPrint");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess holder;
    holder.start(QStringLiteral(ORVO_SINGLE_INSTANCE_HOLDER),
                 {folder, QStringLiteral("OrvoPrintSingleInstanceMtx-console"), QStringLiteral("Print")});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().constData();
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("ready"));

    // The files need not exist: the running dialog judges them. Relative names are taken from
    // the second start's folder, which the running one does not share.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(work.path());
    second.start(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint"),
                 {QStringLiteral("--open"), QStringLiteral("a.jpg"), QStringLiteral("sub/b c.heic"),
                  QStringLiteral("/photos/c.dng")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();

    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(holder.exitCode(), 0);
    const QString here = QDir(work.path()).canonicalPath();
    EXPECT_EQ(QString::fromLocal8Bit(holder.readAllStandardOutput()),
              QStringLiteral("restore\nopen\n%1/a.jpg\n%1/sub/b c.heic\n/photos/c.dng\n").arg(here));
}

// A command line --open cannot take ends at once with status 2 and says why, starting nothing.
TEST(OpenHandOver, ABadNameIsRefusedBeforeAnythingStarts)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const TProgramRun run = RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint"),
                                       {QStringLiteral("--open"), QStringLiteral("-x.jpg")}, env, 20000);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_EQ(run.Err, QStringLiteral("orvoprint: --open: unknown option \"-x.jpg\" (a file named so follows --)\n"
                                      "Try \"orvoprint --help\".\n"));
    EXPECT_TRUE(run.Out.isEmpty());
}

} // namespace
