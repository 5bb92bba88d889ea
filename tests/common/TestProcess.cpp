/*
 * Runs helper programs for tests and watches them. RunProgram and RunProgramWithSignal start a
 * process without a shell, wait up to 10 s for it to start and up to a timeout for it to end, then
 * turn the finished process into a TProgramRun through Finished. A program that fails to start or
 * runs out of time is killed and reported as the default run: Exit -1 and no output.
 * OpenFilesUnder reads a process's open descriptors from /proc, and WaitUntil polls a condition
 * while Qt events go on.
 */
#include "TestProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

// How a finished program ended and what it printed.
TProgramRun Finished(QProcess &Process)
{
    TProgramRun run;
    // A crash or kill gives -1, since exitCode() means nothing after an abnormal exit.
    run.Exit = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    run.Out = QString::fromLocal8Bit(Process.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(Process.readAllStandardError());
    return run;
}

} // namespace

TProgramRun RunProgram(const QString &Program, const QStringList &Arguments, const QProcessEnvironment &Env,
                       int TimeoutMs)
{
    QProcess process;
    // An empty Env keeps the inherited environment.
    if (!Env.isEmpty())
        process.setProcessEnvironment(Env);
    process.start(Program, Arguments);
    TProgramRun run;
    if (!process.waitForStarted(10000))
        return run;
    if (!process.waitForFinished(TimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    return Finished(process);
}

TProgramRun RunProgramWithSignal(const QString &Program, const QStringList &Arguments, const QProcessEnvironment &Env,
                                 const std::function<bool(qint64 Pid)> &Ready, int Signal, int TimeoutMs)
{
    QProcess process;
    if (!Env.isEmpty())
        process.setProcessEnvironment(Env);
    process.start(Program, Arguments);
    TProgramRun run;
    if (!process.waitForStarted(10000))
        return run;
    const qint64 pid = process.processId();
    QElapsedTimer clock;
    clock.start();
    bool sent = false;
    // Ready is asked only while the process runs, and sent limits the signal to one delivery. The
    // clock is checked every 5 ms round, so a program that never ends is killed soon after
    // TimeoutMs.
    while (!process.waitForFinished(5)) {
        if (!sent && process.state() == QProcess::Running && Ready(pid)) {
            ::kill(pid_t(pid), SIGSTOP);
            ::kill(pid_t(pid), Signal);
            ::kill(pid_t(pid), SIGCONT);
            sent = true;
        }
        if (clock.elapsed() > TimeoutMs) {
            process.kill();
            process.waitForFinished();
            return run;
        }
    }
    return Finished(process);
}

QStringList OpenFilesUnder(qint64 Pid, const QString &Folder)
{
    QStringList files;
    // The kernel reports resolved paths, so the folder is canonicalised to match them. The
    // trailing slash keeps a sibling such as "FolderX" from matching.
    const QString prefix = QDir(Folder).canonicalPath() + QLatin1Char('/');
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(Pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(prefix))
            files << target;
    }
    return files;
}

bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs, int StepMs)
{
    const qint64 end = QDateTime::currentMSecsSinceEpoch() + TimeoutMs;
    for (;;) {
        // Done is checked before the deadline, so it is asked at least once even when TimeoutMs is
        // 0.
        if (Done())
            return true;
        if (QDateTime::currentMSecsSinceEpoch() > end)
            return false;
        QTest::qWait(StepMs);
    }
}
