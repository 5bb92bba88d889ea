#include "TestProcess.h"

#include <QProcess>

TProgramRun RunProgram(const QString &Program, const QStringList &Arguments, const QProcessEnvironment &Env,
                       int TimeoutMs)
{
    QProcess process;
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
    run.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
