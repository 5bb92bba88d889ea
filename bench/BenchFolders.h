#pragma once

#include <QByteArray>
#include <QLatin1Char>
#include <QLatin1String>
#include <QTemporaryDir>
#include <QtGlobal>

// Points the settings, log, data and runtime folders into Home (a folder of this run only), so a
// benchmark never touches the user's, and runs on the offscreen platform unless one is chosen.
// Call before the application object is made.
inline void UseBenchFolders(const QTemporaryDir &Home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (Home.path() + QLatin1Char('/') + QLatin1String(name)).toUtf8());
    qputenv("XDG_RUNTIME_DIR", Home.path().toUtf8()); // private already (mode 0700)
}
