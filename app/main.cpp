// orvoprint PICTURE [DELETE-REQUEST] [PRODUCT]: the print dialog for one picture;
// orvoprint --open FILE...: for several.
#include "app/AppSteps.h"
#include "imaging/ImageMemory.h"
#include "platform/SettingsStore.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    KeepFreedImageMemory();
    // --help and --version need no display: answered before the application connects to one.
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    const THostCommandLine asked = ReadHostCommandLine(given);
    if (asked.Command == THostCommand::Invalid) {
        std::fprintf(stderr, "orvoprint: %s\nTry \"orvoprint --help\".\n", asked.Error.toLocal8Bit().constData());
        return 2;
    }
    if (asked.Command == THostCommand::Help || asked.Command == THostCommand::Version) {
        const QByteArray text = (asked.Command == THostCommand::Help ? HostUsage() : HostVersion()).toLocal8Bit();
        std::fputs(text.constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // A settings file full of other programs' values takes a while to parse: on another core,
    // while the application connects to the display.
    TRegistry::ReadAhead();
    QApplication application(argc, argv);
    PrepareApplication();
    RunStartupSteps();
    const int exitCode = RunMainBlock(ReadHostCommandLine(QApplication::arguments().mid(1)));
    RunShutdownSteps();
    return exitCode;
}
