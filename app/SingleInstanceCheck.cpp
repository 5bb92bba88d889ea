#include "app/SingleInstanceCheck.h"

#include "localization/OrvoLocalization.h"
#include "support/Logs.h"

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

void PublishMainWindow(TSingleInstance &Instance, const QWidget &Window)
{
    if (Instance.IsOwner() && !Instance.Publish(Window.windowTitle()))
        ReportNoSingleInstance(Instance.Error());
}
