// orvoprint PICTURE [DELETE-REQUEST] [PRODUCT]: the print dialog for one picture.
#include "app/AppSteps.h"
#include "platform/SettingsStore.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // A settings file full of other programs' values takes a while to parse: on another core,
    // while the application connects to the display.
    TRegistry::ReadAhead();
    QApplication application(argc, argv);
    PrepareApplication();
    RunStartupSteps();
    const int exitCode = RunMainBlock(QApplication::arguments().mid(1));
    RunShutdownSteps();
    return exitCode;
}
