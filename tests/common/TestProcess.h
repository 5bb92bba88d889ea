#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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
