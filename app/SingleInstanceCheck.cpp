/*
 * Connects the single-instance object to the main block. The check and the publishing of the
 * window's title both report a missing lock on standard error and in the log, and the program then
 * runs on alone. Activation tokens pass from one start's XDG_ACTIVATION_TOKEN into the running
 * process's environment.
 */
#include "app/SingleInstanceCheck.h"

#include "localization/OrvoLocalization.h"
#include "support/Logs.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdio>

namespace {

void ReportNoSingleInstance(const QString &Reason)
{
    WriteLog(QStringLiteral("SingleInstance - EXCEPT ") + Reason);
    std::fprintf(stderr, "orvoprint: %s; a second start will open a window of its own\n", qPrintable(Reason));
}

} // namespace

TInstanceAttempt SingleInstanceCheck(TSingleInstance &Instance)
{
    const TInstanceAttempt result = Instance.Check(CAPTION_WND_SEARCH_FOR_CLOSE);
    if (result == TInstanceAttempt::Unavailable)
        ReportNoSingleInstance(Instance.Error());
    return result;
}

QString ActivationTokenOfThisStart()
{
    return qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
}

void OfferActivationToken(const QString &Token)
{
    // Only on Wayland, and only for a non-empty token; otherwise the environment is left as it
    // was.
    if (QGuiApplication::platformName() == QLatin1String("wayland") && !Token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", Token.toUtf8());
}

void PublishMainWindow(TSingleInstance &Instance, const QWidget &Window)
{
    if (Instance.IsOwner() && !Instance.Publish(Window.windowTitle()))
        ReportNoSingleInstance(Instance.Error());
}
