#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// What a program run by a test printed and how it ended.
struct TProgramRun
{
    int Exit = -1; // -1 when it did not start, crashed or ran out of time
    QString Out;
    QString Err;
};

// Runs Program with Arguments (no shell) and waits up to TimeoutMs for it; a program still
// running then is killed. Env replaces the environment when given.
TProgramRun RunProgram(const QString &Program, const QStringList &Arguments, const QProcessEnvironment &Env = {},
                       int TimeoutMs = 300000);

// Runs Program like RunProgram and, as soon as Ready(pid) holds (polled every 5 ms), pauses it,
// sends it Signal and lets it go on, so the signal arrives at that point of its work.
TProgramRun RunProgramWithSignal(const QString &Program, const QStringList &Arguments, const QProcessEnvironment &Env,
                                 const std::function<bool(qint64 Pid)> &Ready, int Signal, int TimeoutMs = 300000);

// The files that process Pid has open inside Folder (as the kernel names them; an unnamed
// temporary file shows as "Folder/#inode (deleted)").
QStringList OpenFilesUnder(qint64 Pid, const QString &Folder);

// Whether Done holds within TimeoutMs, asked every StepMs while events are processed (so a
// process's end or a window's change is noticed meanwhile).
bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs, int StepMs = 100);
